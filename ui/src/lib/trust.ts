// A server whose TLS certificate the launcher does not trust: its failures
// cross the bridge with the kind "certificate_untrusted", and the player is
// told where further authorities to trust can be given.
import { rejectionKind } from './bridge';

/** Where the launcher is told which further certificate authorities to trust. */
export const CA_FILE_HINT = 'Further certificate authorities to trust can be given in a PEM file named by VYR_CA_FILE.';

/** Whether a command's rejection says the server's certificate is not trusted. */
export const untrustedCertificate = (e: unknown): boolean => rejectionKind(e) === 'certificate_untrusted';
