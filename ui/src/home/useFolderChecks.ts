// The checks of the game folder: one after another, each for the folder in
// use when its turn comes, with what the last one found, whether it could be
// made, and whether the folder held no game files when it was last checked.
import { useCallback, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';
import { gameApi } from './api';
import { describeFailure, errorText, type Failure } from './failures';
import type { ValidationResult } from './types';
import { log } from '../lib/log';
import { rejectionKind } from '../lib/bridge';

export function useFolderChecks(
  mounted: MutableRefObject<boolean>,
  gamePathRef: MutableRefObject<string>,
  setFailure: Dispatch<SetStateAction<Failure | null>>,
) {
  const [validationResult, setValidationResult] = useState<ValidationResult | null>(null);
  const [isValidating, setIsValidating] = useState(false);
  // The latest check could not be made; and whether the folder held no game
  // files when it was last checked (then Install, not a check, is offered).
  const [checkFailed, setCheckFailed] = useState(false);
  const [folderEmpty, setFolderEmpty] = useState(false);
  const lastResult = useRef<{ path: string; result: ValidationResult } | null>(null);
  const validationInFlight = useRef(false);
  // Checks run one after another, each for the folder in use when its turn
  // comes: a check asked for while one runs is not dropped (the folder may
  // have changed or been downloaded into since that one started).
  const validationQueue = useRef<Promise<unknown>>(Promise.resolve());
  const queued = useRef(0);

  // `recheck`: the check after a failure, whose own failure does not hide
  // the one the player is being told about.
  const validate = useCallback(
    (path: string, recheck = false): Promise<ValidationResult | null> => {
      if (!path) return Promise.resolve(null);
      // Shown as checking from the call on, so the button is never free
      // between a failure and the check that follows it.
      queued.current += 1;
      setIsValidating(true);
      const run = async (): Promise<ValidationResult | null> => {
        // A folder given up while this waited is not checked any more.
        if (!mounted.current || path !== gamePathRef.current) return null;
        validationInFlight.current = true;
        try {
          const r = await gameApi.validateGameFiles(path);
          if (!mounted.current || path !== gamePathRef.current) return null;
          lastResult.current = { path, result: r };
          setValidationResult(r);
          setCheckFailed(false);
          // A check that now succeeds ends the news that it could not be made.
          setFailure((held) => (held?.action === 'check' ? null : held));
          return r;
        } catch (e) {
          log.error('Failed to validate game files:', e);
          if (mounted.current && path === gamePathRef.current) {
            setValidationResult(null);
            setCheckFailed(true);
            const known = lastResult.current;
            setFolderEmpty(known !== null && known.path === path && !known.result.has_game_files);
            const f = describeFailure(errorText(e), 'check', undefined, rejectionKind(e));
            setFailure((held) => (recheck && held ? held : f));
          }
          return null;
        } finally {
          validationInFlight.current = false;
        }
      };
      const done = () => {
        queued.current -= 1;
        if (mounted.current && queued.current === 0) setIsValidating(false);
      };
      const next = validationQueue.current.then(run, run).finally(done);
      validationQueue.current = next.catch(() => undefined);
      return next;
    },
    [mounted, gamePathRef, setFailure],
  );

  return { validationResult, setValidationResult, isValidating, checkFailed, folderEmpty, validate };
}
