import { act, fireEvent, render, screen } from '@testing-library/react';
import { ConnectionServicesProvider } from './connectionServices';
import { createTestServices } from '../test/testServices';
import { ConnectionStatusDialog } from './ConnectionStatusDialog';

describe('connection status dialog', () => {
  it('counts retries, reconnects on each press, and resets once the socket is ready', () => {
    const t = createTestServices();
    t.auth.setState({ isAuthenticated: true, user: { id: 1, username: 'a' }, token: 'x' });
    t.webSocket.setState({ reconnectAttempts: 10, connectionError: 'Failed to connect after multiple attempts' });
    const { rerender } = render(
      <ConnectionServicesProvider services={t.services}>
        <ConnectionStatusDialog isVisible />
      </ConnectionServicesProvider>,
    );
    expect(screen.getByText('Connection Lost')).toBeTruthy();
    expect(screen.queryByText('Automatically retrying...')).toBeNull();
    const retry = () => screen.getByRole('button', { name: /Retry Connection/ });
    fireEvent.click(retry());
    fireEvent.click(retry());
    expect(retry().textContent).toBe('Retry Connection (2)');
    expect(t.callsOf('reconnect')).toHaveLength(2);

    act(() => t.webSocket.setState({ isConnected: true, isAuthenticated: true }));
    expect(screen.queryByTestId('connection-status')).toBeNull();
    act(() => t.webSocket.setState({ isConnected: true, isAuthenticated: false, authenticationError: 'Token rejected' }));
    expect(screen.getByTestId('connection-status-message').textContent).toBe('Token rejected');
    expect(retry().textContent).toBe('Retry Connection');
    // Refused on an open socket: Retry still does something.
    fireEvent.click(retry());
    expect(t.callsOf('reconnect')).toHaveLength(3);

    // Signed out: nothing, whatever the property says.
    act(() => t.auth.setState({ isAuthenticated: false }));
    rerender(
      <ConnectionServicesProvider services={t.services}>
        <ConnectionStatusDialog isVisible />
      </ConnectionServicesProvider>,
    );
    expect(screen.queryByTestId('connection-status')).toBeNull();
    // Several redraws of the animated card: on a loaded machine this takes more than the default 5 s.
  }, 20_000);

  it.each([
    ['connecting', { isConnecting: true }],
    ['authenticating', { isConnected: true }],
    ['refused', { isConnected: true, authenticationError: 'Invalid token' }],
    ['lost', { connectionError: 'Connection error occurred' }],
  ])('offers the sign-out in every state (%s)', (_n, socket) => {
    const t = createTestServices();
    t.auth.setState({ isAuthenticated: true, user: { id: 1, username: 'a' }, token: 'x' });
    t.webSocket.setState(socket);
    render(
      <ConnectionServicesProvider services={t.services}>
        <ConnectionStatusDialog isVisible />
      </ConnectionServicesProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(t.callsOf('logout')).toHaveLength(1);
  });
});
