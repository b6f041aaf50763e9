// The updater's command replies and its dialog's properties.
import type { UpdateCheckResult as WireUpdateCheckResult } from '../lib/wire';

/** The answer of `check_for_updates`, read as if only `available` were sure to be there. */
export interface UpdateCheckResult extends Partial<Omit<WireUpdateCheckResult, 'available'>> {
  available: boolean;
}

export interface CustomUpdaterApi {
  checkForUpdates(): Promise<UpdateCheckResult>;
  prepareForUpdate(): Promise<unknown>;
  downloadAndInstallUpdate(): Promise<unknown>;
}

export interface UpdateDialogProps {
  isOpen: boolean;
  updateStatus: UpdateCheckResult;
  onInstallUpdate(): Promise<void>;
  onCancel?(): void;
}
