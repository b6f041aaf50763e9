import { useEffect, useState } from 'react';
import { motion } from '../lib/motion';
import { LoaderCircle, LogOut, RefreshCw, WifiOff } from 'lucide-react';
import { Button } from '../components/ui';
import { joinClasses } from '../lib/utils';
import { useStoreValue } from '../lib/store';
import { useConnectionServices, type ConnectionServices } from './connectionServices';
import { connectionDialogView } from './connectionState';

export interface ConnectionStatusDialogProps {
  isVisible: boolean;
}

/** The full-window layer that says why a signed-in user does not see the launcher yet. */
export function ConnectionStatusDialog({ isVisible }: ConnectionStatusDialogProps) {
  const services = useConnectionServices();
  return services ? <ConnectionStatusFace isVisible={isVisible} services={services} /> : null;
}

function ConnectionStatusFace({ isVisible, services }: ConnectionStatusDialogProps & { services: ConnectionServices }) {
  const { webSocket, auth } = services;
  const signedIn = useStoreValue(auth, (s) => s.isAuthenticated);
  const isConnected = useStoreValue(webSocket, (s) => s.isConnected);
  const isConnecting = useStoreValue(webSocket, (s) => s.isConnecting);
  const isAuthenticated = useStoreValue(webSocket, (s) => s.isAuthenticated);
  const connectionError = useStoreValue(webSocket, (s) => s.connectionError);
  const authenticationError = useStoreValue(webSocket, (s) => s.authenticationError);
  const reconnectAttempts = useStoreValue(webSocket, (s) => s.reconnectAttempts);
  const maxReconnectAttempts = useStoreValue(webSocket, (s) => s.maxReconnectAttempts);
  const [retryCount, setRetryCount] = useState(0);

  const ready = isConnected && isAuthenticated;
  useEffect(() => {
    if (ready) setRetryCount(0);
  }, [ready]);

  const view = connectionDialogView(
    { isConnected, isConnecting, isAuthenticated, connectionError, authenticationError, reconnectAttempts, maxReconnectAttempts },
    signedIn,
    isVisible,
  );

  // The way out of a wait that does not end: the one sign-out of the page.
  const signOut = () => void auth.getState().logout();

  const retry = () => {
    setRetryCount((n) => n + 1);
    // Works in every state: an open socket that was refused is closed and opened afresh.
    webSocket.getState().reconnect();
  };

  // No exit animation: the layer goes at once when it is no longer needed.
  if (!view) return null;
  return (
    <div
      data-testid="connection-status"
      data-state={view.kind}
      role="alertdialog"
      aria-live="polite"
      aria-labelledby="connection-status-title"
      className="fixed inset-0 z-[10000] flex items-center justify-center"
    >
      <motion.div className="absolute inset-0 bg-black/80 backdrop-blur-sm" initial={{ opacity: 0 }} animate={{ opacity: 1 }} />
      <motion.div
        className={joinClasses('relative max-w-md w-full mx-4 glass border-2 rounded-xl shadow-2xl p-8 text-center', view.tint)}
        initial={{ opacity: 0, scale: 0.9, y: 20 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        transition={{ duration: 0.3 }}
      >
        <motion.div
          className="mx-auto mb-6 flex h-12 w-12 items-center justify-center"
          initial={{ scale: 0 }}
          animate={{ scale: 1 }}
          transition={{ delay: 0.1, type: 'spring', stiffness: 200 }}
        >
          {view.icon === 'wifi-off' ? (
            <WifiOff className="h-12 w-12 text-red-400" data-icon="wifi-off" aria-hidden="true" />
          ) : (
            <LoaderCircle className="h-12 w-12 animate-spin text-blue-400" data-icon="loader-circle" aria-hidden="true" />
          )}
        </motion.div>
        <motion.h2
          id="connection-status-title"
          className="text-2xl font-bold text-foreground mb-4"
          initial={{ opacity: 0, y: 10 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ delay: 0.2 }}
        >
          {view.title}
        </motion.h2>
        <motion.p
          data-testid="connection-status-message"
          className="text-muted-foreground mb-6 leading-relaxed"
          initial={{ opacity: 0, y: 10 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ delay: 0.3 }}
        >
          {view.message}
        </motion.p>
        {view.dots.length > 0 && (
          <motion.div className="mb-6" initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ delay: 0.4 }}>
            <div className="flex justify-center gap-1 mb-2" data-testid="attempt-dots">
              {view.dots.map((tone, i) => (
                <div key={i} className={joinClasses('w-2 h-2 rounded-full', tone)} />
              ))}
            </div>
            <p className="text-xs text-muted-foreground">Reconnection attempts</p>
          </motion.div>
        )}
        {view.showRetry && (
          <motion.div initial={{ opacity: 0, y: 10 }} animate={{ opacity: 1, y: 0 }} transition={{ delay: 0.5 }}>
            <Button variant="outline" className="w-full" onClick={retry}>
              <RefreshCw className="mr-2 h-4 w-4" aria-hidden="true" />
              {retryCount > 0 ? `Retry Connection (${retryCount})` : 'Retry Connection'}
            </Button>
          </motion.div>
        )}
        {view.showAutoRetrying && (
          <motion.p className="mt-4 text-sm text-muted-foreground" initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ delay: 0.6 }}>
            Automatically retrying...
          </motion.p>
        )}
        <Button variant="ghost" className="mt-4 w-full" onClick={signOut} data-testid="connection-sign-out">
          <LogOut className="mr-2 h-4 w-4" aria-hidden="true" />
          Sign out
        </Button>
      </motion.div>
    </div>
  );
}
