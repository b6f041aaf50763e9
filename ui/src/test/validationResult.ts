// A check result of a complete, valid game folder, with the fields a test
// cares about set over it.
import type { ValidationResult } from '../home/types';

export const validationResult = (over: Partial<ValidationResult> = {}): ValidationResult => ({
  valid: true,
  missing_files: [],
  corrupted_files: [],
  total_files_to_download: 0,
  total_download_size: 0,
  has_game_files: true,
  validation_errors: [],
  critical_files_missing: [],
  optional_files_missing: [],
  validation_time_ms: 1,
  files_checked: 3,
  integrity_score: 1,
  ...over,
});
