import { applyBodyClass, routeForFragment } from './route';

describe('window route by fragment', () => {
  it.each([
    ['#/voice-overlay', 'voice-overlay'],
    ['#/notification-overlay', 'notification-overlay'],
    ['', 'launcher'],
    ['#', 'launcher'],
    ['#/', 'launcher'],
    // Compared exactly: a longer fragment or another case runs the launcher.
    ['#/voice-overlay/extra', 'launcher'],
    ['#/voice-overlay?x=1', 'launcher'],
    ['#/Voice-Overlay', 'launcher'],
    ['#voice-overlay', 'launcher'],
  ])('%j -> %s', (hash, route) => {
    expect(routeForFragment(hash)).toBe(route);
  });

  it('marks the body of an overlay window and unmarks the launcher', () => {
    const body = document.createElement('body');
    applyBodyClass('voice-overlay', body);
    expect(body.classList.contains('overlay-window')).toBe(true);
    applyBodyClass('launcher', body);
    expect(body.classList.contains('overlay-window')).toBe(false);
  });
});
