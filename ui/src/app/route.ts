// Every window loads the same page; its URL fragment, compared exactly,
// picks what it shows for its whole life.
export type WindowRoute = 'voice-overlay' | 'notification-overlay' | 'launcher';

export function routeForFragment(hash: string): WindowRoute {
  switch (hash) {
    case '#/voice-overlay':
      return 'voice-overlay';
    case '#/notification-overlay':
      return 'notification-overlay';
    default:
      return 'launcher';
  }
}

export const OVERLAY_BODY_CLASS = 'overlay-window';

/** Overlay windows are transparent: the stylesheet clears the body behind this class. */
export function applyBodyClass(route: WindowRoute, body: HTMLElement = document.body): void {
  body.classList.toggle(OVERLAY_BODY_CLASS, route !== 'launcher');
}
