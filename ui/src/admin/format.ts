// Numbers as the panel shows them.

/** Bytes in MB (divided by 1024 twice), one decimal. */
export const toMB = (bytes: number | undefined | null) => ((bytes ?? 0) / 1024 / 1024).toFixed(1);

/** A count with the thousands separators of the user's locale. */
export const withSeparators = (n: number | undefined | null) => (n ?? 0).toLocaleString();

/** "What failed: why", the why being the failure's own message (the server's reason for a refused request); `otherwise` follows when it has none. */
export const failureText = (what: string, error: unknown, otherwise = '') => {
  const why = errorMessage(error);
  return why ? `${what}: ${why}` : `${what}${otherwise}`;
};

export const errorMessage = (e: unknown): string =>
  typeof e === 'string'
    ? e
    : e instanceof Error
      ? e.message
      : e && typeof (e as { message?: unknown }).message === 'string'
        ? (e as { message: string }).message
        : '';
