// Which of its four faces the connection dialog shows for a socket state.
import type { WebSocketState } from '../lib/records';

export type ConnectionDialogKind = 'authenticating' | 'auth-error' | 'connecting' | 'lost';

export interface ConnectionDialogView {
  kind: ConnectionDialogKind;
  icon: 'loader-circle' | 'wifi-off';
  title: string;
  message: string;
  showRetry: boolean;
  tint: string;
  /** One entry per attempt dot, or none while the first attempt runs. */
  dots: string[];
  showAutoRetrying: boolean;
}

const BLUE = 'bg-blue-500/10 border-blue-500/20';
const RED = 'bg-red-500/10 border-red-500/20';
export const LOST_DEFAULT_MESSAGE = 'Unable to connect to the server. Please check your internet connection.';

export type SocketView = Pick<
  WebSocketState,
  'isConnected' | 'isConnecting' | 'isAuthenticated' | 'connectionError' | 'authenticationError' | 'reconnectAttempts' | 'maxReconnectAttempts'
>;

function attemptDots(attempts: number, max: number): string[] {
  if (!(attempts > 0)) return [];
  return Array.from({ length: Math.max(0, max) }, (_, i) => (i < attempts ? 'bg-red-400' : i === attempts ? 'bg-blue-400 animate-pulse' : 'bg-muted'));
}

/** Null when the dialog draws nothing. */
export function connectionDialogView(ws: SocketView, signedIn: boolean, isVisible: boolean): ConnectionDialogView | null {
  if (!isVisible || !signedIn) return null;
  if (ws.isConnected && ws.isAuthenticated) return null;
  const { reconnectAttempts: attempts, maxReconnectAttempts: max } = ws;
  const common = {
    dots: attemptDots(attempts, max),
    showAutoRetrying: ws.isConnecting && attempts < max,
  };
  if (ws.isConnected) {
    return ws.authenticationError
      ? { kind: 'auth-error', icon: 'loader-circle', title: 'Authenticating', message: ws.authenticationError, showRetry: true, tint: RED, ...common }
      : {
          kind: 'authenticating',
          icon: 'loader-circle',
          title: 'Authenticating',
          message: 'Authenticating with server...',
          showRetry: false,
          tint: BLUE,
          ...common,
        };
  }
  if (ws.isConnecting) {
    const message = attempts === 0 ? 'Establishing connection...' : `Reconnecting... (Attempt ${attempts}/${max})`;
    return { kind: 'connecting', icon: 'loader-circle', title: 'Connecting to Server', message, showRetry: false, tint: BLUE, ...common };
  }
  // Before the first attempt (the moments after sign-in) nothing has failed yet: the
  // dialog starts as connecting. Every end of a chain leaves its reason behind.
  if (!ws.connectionError && attempts < max) {
    return {
      kind: 'connecting',
      icon: 'loader-circle',
      title: 'Connecting to Server',
      message: 'Establishing connection...',
      showRetry: false,
      tint: BLUE,
      ...common,
    };
  }
  return {
    kind: 'lost',
    icon: 'wifi-off',
    title: 'Connection Lost',
    message: ws.connectionError || LOST_DEFAULT_MESSAGE,
    // Nothing retries any more: Retry is the way on.
    showRetry: true,
    tint: RED,
    ...common,
  };
}
