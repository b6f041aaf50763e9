import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { WindowControls } from './WindowControls';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';

let mock: MockShell;
beforeEach(() => {
  mock = installMockShell({ label: 'main' });
});
afterEach(() => {
  uninstallMockShell();
});

const maxButton = () => screen.getByRole('button', { name: /Maximize|Restore/ });

it('minimizes, toggles maximised and closes the hosting window', async () => {
  render(<WindowControls />);
  await waitFor(() => expect(mock.callsOf('plugin:window|is_maximized').length).toBeGreaterThan(0));
  expect(maxButton().title).toBe('Maximize');

  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Minimize' })));
  expect(mock.callsOf('plugin:window|minimize')).toEqual([{ cmd: 'plugin:window|minimize', args: { label: 'main' } }]);

  await act(async () => fireEvent.click(maxButton()));
  expect(mock.callsOf('plugin:window|maximize')).toHaveLength(1);
  await waitFor(() => expect(maxButton().title).toBe('Restore'));
  expect(maxButton().querySelector('[data-icon]')?.getAttribute('data-icon')).toBe('square');

  await act(async () => fireEvent.click(maxButton()));
  expect(mock.callsOf('plugin:window|unmaximize')).toHaveLength(1);
  await waitFor(() => expect(maxButton().title).toBe('Maximize'));

  // The close request goes through the shell's close handling (hidden to
  // the background by default).
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Close' })));
  expect(mock.callsOf('plugin:window|close')).toEqual([{ cmd: 'plugin:window|close', args: { label: 'main' } }]);
});

it('reads the flag again after a resize made by other means, and stops listening when gone', async () => {
  mock.maximized = true;
  const { unmount } = render(<WindowControls />);
  await waitFor(() => expect(maxButton().title).toBe('Restore'));
  await waitFor(() => expect(mock.listenerCount('vyr://resize')).toBe(1));

  mock.maximized = false; // e.g. a double-click on the drag area
  await act(async () => mock.emitEvent('vyr://resize', { width: 1200, height: 800 }));
  await waitFor(() => expect(maxButton().title).toBe('Maximize'));

  mock.maximized = true;
  await act(async () => mock.emitEvent('vyr://resize', { width: 1920, height: 1080 }));
  await waitFor(() => expect(maxButton().title).toBe('Restore'));

  unmount();
  expect(mock.listenerCount('vyr://resize')).toBe(0);
});
