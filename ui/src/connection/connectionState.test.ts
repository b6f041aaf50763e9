import { connectionDialogView, LOST_DEFAULT_MESSAGE, type SocketView } from './connectionState';

const socket = (over: Partial<SocketView> = {}): SocketView => ({
  isConnected: false,
  isConnecting: false,
  isAuthenticated: false,
  connectionError: null,
  authenticationError: null,
  reconnectAttempts: 0,
  maxReconnectAttempts: 10,
  ...over,
});

describe('connection dialog state', () => {
  it('draws nothing when hidden, signed out, or when the socket is ready', () => {
    expect(connectionDialogView(socket({ isConnecting: true }), true, false)).toBeNull();
    expect(connectionDialogView(socket({ isConnecting: true }), false, true)).toBeNull();
    expect(connectionDialogView(socket({ isConnected: true, isAuthenticated: true }), true, true)).toBeNull();
  });

  it.each([
    [
      'connected, waiting for the backend',
      socket({ isConnected: true }),
      {
        kind: 'authenticating',
        icon: 'loader-circle',
        title: 'Authenticating',
        message: 'Authenticating with server...',
        showRetry: false,
        tint: 'bg-blue-500/10 border-blue-500/20',
      },
    ],
    [
      'connected, authentication rejected',
      socket({ isConnected: true, authenticationError: 'Invalid token' }),
      {
        kind: 'auth-error',
        icon: 'loader-circle',
        title: 'Authenticating',
        message: 'Invalid token',
        showRetry: true,
        tint: 'bg-red-500/10 border-red-500/20',
      },
    ],
    [
      'first attempt',
      socket({ isConnecting: true }),
      {
        kind: 'connecting',
        icon: 'loader-circle',
        title: 'Connecting to Server',
        message: 'Establishing connection...',
        showRetry: false,
        dots: [],
        showAutoRetrying: true,
      },
    ],
    [
      'third reconnection',
      socket({ isConnecting: true, reconnectAttempts: 3 }),
      { kind: 'connecting', message: 'Reconnecting... (Attempt 3/10)', showRetry: false, showAutoRetrying: true },
    ],
    [
      // The moments between sign-in and the first attempt: no flash of "Connection Lost".
      'signed in, nothing tried yet',
      socket(),
      { kind: 'connecting', title: 'Connecting to Server', message: 'Establishing connection...', showRetry: false },
    ],
    [
      'the server closed the socket with 1000',
      socket({ connectionError: 'The server closed the connection' }),
      {
        kind: 'lost',
        icon: 'wifi-off',
        title: 'Connection Lost',
        message: 'The server closed the connection',
        showRetry: true,
        tint: 'bg-red-500/10 border-red-500/20',
      },
    ],
    ['ended at the limit without an error text', socket({ reconnectAttempts: 10 }), { kind: 'lost', message: LOST_DEFAULT_MESSAGE, showRetry: true }],
    [
      'retrying stopped',
      socket({ reconnectAttempts: 10, connectionError: 'Failed to connect after multiple attempts' }),
      { kind: 'lost', message: 'Failed to connect after multiple attempts', showRetry: true, showAutoRetrying: false },
    ],
  ])('%s', (_name, ws, expected) => {
    expect(connectionDialogView(ws, true, true)).toMatchObject(expected);
  });

  it('draws one dot per attempt: failed red, current pulsing blue, the rest muted', () => {
    const view = connectionDialogView(socket({ isConnecting: true, reconnectAttempts: 3 }), true, true)!;
    expect(view.dots).toEqual([
      'bg-red-400',
      'bg-red-400',
      'bg-red-400',
      'bg-blue-400 animate-pulse',
      'bg-muted',
      'bg-muted',
      'bg-muted',
      'bg-muted',
      'bg-muted',
      'bg-muted',
    ]);
    const stopped = connectionDialogView(socket({ reconnectAttempts: 10 }), true, true)!;
    expect(stopped.dots).toEqual(Array(10).fill('bg-red-400'));
  });
});
