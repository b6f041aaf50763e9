// A check result of a complete, valid game folder, with the fields a test
// cares about set over it.
import type { ValidationFailure } from '../home/types';
import type { ValidationResult } from '../lib/wire';

export const validationResult = (over: Partial<ValidationResult> = {}): ValidationResult => ({
  valid: true,
  missing_files: [],
  corrupted_files: [],
  total_files_to_download: 0,
  total_download_size: 0,
  has_game_files: true,
  validation_errors: [],
  validation_failures: [],
  critical_files_missing: [],
  optional_files_missing: [],
  validation_time_ms: 1,
  files_checked: 3,
  integrity_score: 1,
  ...over,
});

/** A refused manifest entry as the check reports it: its line and, beside it, its kind. */
export const refusal = (file: string, why: string, kind: 'unsafe' | 'name_too_long' = 'unsafe'): ValidationFailure => ({
  file,
  kind,
  text: `Refused manifest path ${file}: ${why}`,
});

/** The error list of a check result and its kinded twin, from its entries in order. */
export const checkErrors = (...failures: ValidationFailure[]): Pick<ValidationResult, 'validation_errors' | 'validation_failures'> => ({
  validation_errors: failures.map((f) => f.text),
  validation_failures: failures,
});
