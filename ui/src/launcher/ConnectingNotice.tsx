import type { WebSocketState } from '../lib/records';

export function connectingLine(ws: Pick<WebSocketState, 'isConnected' | 'isConnecting'>): string {
  if (!ws.isConnected && ws.isConnecting) return 'Establishing connection...';
  if (ws.isConnected) return 'Authenticating...';
  return 'Connecting to server...';
}

/** The connecting face: signed in, the socket not yet authenticated. */
export function ConnectingNotice(props: Pick<WebSocketState, 'isConnected' | 'isConnecting'>) {
  return (
    <div className="h-full flex items-center justify-center" data-testid="connecting-notice">
      <div className="text-center">
        <div className="animate-spin rounded-full h-12 w-12 border-b-2 border-blue-400 mx-auto" />
        <h2 className="mt-4 text-xl font-semibold text-foreground">Connecting to Services</h2>
        <p className="mt-2 text-muted-foreground">{connectingLine(props)}</p>
      </div>
    </div>
  );
}
