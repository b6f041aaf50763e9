// The updater's command replies and its dialog's properties.

export interface UpdateCheckResult {
  available: boolean;
  current_version?: string;
  latest_version?: string;
  update_info?: unknown;
  [key: string]: unknown;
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
