import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockShell, uninstallMockShell, type MockShell } from '../lib/bridge-mock';
import { CARD_RECT_COMMAND, VoiceOverlayView, type AudioSettingsDialogProps } from './VoiceOverlay';
import { VoiceOverlayServicesProvider } from './voiceOverlayServices';
import { createOverlayVoiceStore, type VoiceOverlayStore } from './voiceState';
import { PAGE_EVENT } from '../lib/pageEvents';

let mock: MockShell;
let store: VoiceOverlayStore;
const dialog = vi.fn((p: AudioSettingsDialogProps) =>
  p.isOpen ? (
    <div data-testid="audio-settings">
      <button onClick={p.onClose}>close settings</button>
    </div>
  ) : null,
);

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  mock = installMockShell({
    label: 'voice-overlay',
    handlers: { set_overlay_click_through: () => null, update_overlay_position: () => null, [CARD_RECT_COMMAND]: () => null },
  });
  store = createOverlayVoiceStore();
  Object.assign(window, { innerWidth: 1024, innerHeight: 768 });
});
afterEach(() => {
  cleanup();
  uninstallMockShell();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const person = (id: string, name: string, extra = {}) => ({ id, name, isTalking: false, audioLevel: 0, isMuted: false, isDeafened: false, ...extra });
function participants(n: number) {
  return Object.fromEntries(Array.from({ length: n }, (_, i) => [`p${i}`, person(`p${i}`, `Player ${i}`)]));
}

async function page(position = 'top-left') {
  render(
    <VoiceOverlayServicesProvider services={{ store, AudioSettingsDialog: dialog }}>
      <VoiceOverlayView position={position} />
    </VoiceOverlayServicesProvider>,
  );
  await act(async () => {});
}
async function session(parts: Record<string, unknown>, active = true, extra: Record<string, unknown> = {}) {
  await act(async () =>
    mock.emitEvent(PAGE_EVENT.VOICE_SESSION_UPDATE, {
      currentSession: { id: 's1', name: 'Raid night', createdAt: new Date(Date.now() - 307_000), participants: parts, ...extra },
      isSessionActive: active,
    }),
  );
}
const card = () => screen.queryByTestId('voice-overlay-card');
const lastArgs = (cmd: string) => mock.callsOf(cmd).slice(-1)[0]?.args;
const clickThroughs = () => mock.callsOf('set_overlay_click_through').map((c) => c.args.clickThrough);

describe('session updates', () => {
  it('a session whose participants arrive as a plain object gives a card with a row each', async () => {
    // The clock text below is read against a frozen Date, so a second that
    // ticks over between the update and the read cannot change it.
    vi.useFakeTimers({ toFake: ['Date'] });
    await page();
    expect(card()).toBeNull();
    store.setState({ localParticipant: { id: 'p1', name: 'Bo' } });
    await session({ a: person('a', 'ann', { isTalking: true, audioLevel: 140 }), p1: person('p1', 'Bo', { isMuted: true, isDeafened: true }) });
    const rows = screen.getAllByTestId('voice-participant');
    expect(rows.map((r) => r.dataset.participantId)).toEqual(['a', 'p1']);
    expect(store.getState().currentSession!.participants).toBeInstanceOf(Map);
    expect(rows[0].querySelector('[data-part="talking"]')).not.toBeNull();
    expect((rows[0].querySelector('[data-part="level"]') as HTMLElement).style.width).toBe('100%');
    expect(rows[0].textContent).toContain('A');
    expect(rows[1].textContent).toContain('(You)');
    expect(rows[1].querySelector('[data-part="muted"]')).not.toBeNull();
    expect(rows[1].querySelector('[data-part="deafened"]')).not.toBeNull();
    expect(screen.getByText('Raid night')).toBeTruthy();
    expect(screen.getByText('05:07')).toBeTruthy();
  });

  it('an update that ends the session empties the window and clears the card region', async () => {
    await page();
    await session(participants(2));
    expect(card()).not.toBeNull();
    await session(participants(2), false);
    await act(async () => {});
    expect(lastArgs(CARD_RECT_COMMAND)).toEqual({ overlayId: 'voice-overlay', x: 0, y: 0, width: 0, height: 0 });
    await vi.waitFor(() => expect(card()).toBeNull());
  });

  it.each([null, 'text', 7])('a payload of %j is ignored', async (payload) => {
    await page();
    await session(participants(1));
    await act(async () => mock.emitEvent(PAGE_EVENT.VOICE_SESSION_UPDATE, payload));
    expect(store.getState().isSessionActive).toBe(true);
  });

  it('the clock counts whole seconds from the session start', async () => {
    // Date and the clock's interval are both fake and move only when told,
    // so real time spent under load cannot add a second.
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    await page();
    await session(participants(1));
    expect(screen.getByText('05:07')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.getByText('05:09')).toBeTruthy();
  });
});

describe('placement and the card region', () => {
  it.each([
    [3, 300],
    [4, 360],
    [5, 400],
  ])('with %d participants the card is placed for a height of %d px and that rectangle is sent', async (n, height) => {
    await page('bottom-right');
    await session(participants(n));
    const el = card()!;
    const x = 1024 - 300 - 20;
    const y = 768 - height - 20;
    expect([el.style.left, el.style.top, el.style.height]).toEqual([`${x}px`, `${y}px`, `${height}px`]);
    expect(lastArgs(CARD_RECT_COMMAND)).toEqual({ overlayId: 'voice-overlay', x, y, width: 300, height });
  });

  it('the rectangle is sent in physical pixels', async () => {
    Object.assign(window, { devicePixelRatio: 1.5 });
    try {
      await page('top-left');
      await session(participants(1));
      expect(lastArgs(CARD_RECT_COMMAND)).toEqual({ overlayId: 'voice-overlay', x: 30, y: 30, width: 450, height: 270 });
    } finally {
      Object.assign(window, { devicePixelRatio: 1 });
    }
  });

  it('minimising places a 64 px card with the participant count, and restoring brings the list back', async () => {
    await page('top-right');
    await session(participants(3));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Minimise' })));
    expect(card()!.style.left).toBe(`${1024 - 64 - 20}px`);
    expect(card()!.querySelector('[data-part="count"]')!.textContent).toBe('3');
    expect(lastArgs(CARD_RECT_COMMAND)).toMatchObject({ width: 64, height: 64 });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Restore' })));
    expect(screen.getAllByTestId('voice-participant')).toHaveLength(3);
  });

  it('a window resize places the card again', async () => {
    await page('bottom-left');
    await session(participants(1));
    await act(async () => {
      Object.assign(window, { innerHeight: 500 });
      window.dispatchEvent(new Event('resize'));
    });
    expect(card()!.style.top).toBe(`${500 - 180 - 20}px`);
  });
});

describe('drag and click-through', () => {
  it('a drag turns click-through off, stops at the edges, and on release saves the clamped position and turns it on', async () => {
    await page('top-left');
    await session(participants(2));
    expect(clickThroughs()).toEqual([true]);
    const header = card()!.querySelector('.drag-handle')!;
    const rectCalls = mock.callsOf(CARD_RECT_COMMAND).length;
    await act(async () => fireEvent.mouseDown(header, { clientX: 30, clientY: 30 }));
    expect(card()!.dataset.dragging).toBe('true');
    expect(clickThroughs()).toEqual([true, false]);
    await act(async () => fireEvent.mouseMove(document, { clientX: 5000, clientY: 5000 }));
    expect(mock.callsOf(CARD_RECT_COMMAND)).toHaveLength(rectCalls);
    await act(async () => fireEvent.mouseUp(document));
    const x = 1024 - 300;
    const y = 768 - 240;
    expect(lastArgs('update_overlay_position')).toEqual({ overlayId: 'voice-overlay', x, y });
    expect(clickThroughs()).toEqual([true, false, true]);
    expect(lastArgs(CARD_RECT_COMMAND)).toEqual({ overlayId: 'voice-overlay', x, y, width: 300, height: 240 });
  });

  it('a press on a participant row starts no drag', async () => {
    await page('top-left');
    await session(participants(1));
    await act(async () => fireEvent.mouseDown(screen.getByTestId('voice-participant'), { clientX: 40, clientY: 90 }));
    expect(card()!.dataset.dragging).toBe('false');
  });

  it('failures of the window commands are logged', async () => {
    mock.handle('set_overlay_click_through', () => {
      throw "Overlay 'voice-overlay' not found";
    });
    await page();
    expect(console.error).toHaveBeenCalledWith('Failed to update click-through:', "Overlay 'voice-overlay' not found");
  });
});

describe('controls', () => {
  it('mute, deafen, audio settings and leave act on the store', async () => {
    await page();
    await session(participants(1));
    await act(async () => fireEvent.click(card()!.querySelector('[data-part="mute"]')!));
    expect(store.getState().isMuted).toBe(true);
    await act(async () => fireEvent.click(card()!.querySelector('[data-part="mute"]')!));
    await act(async () => fireEvent.click(card()!.querySelector('[data-part="deafen"]')!));
    expect(store.getState()).toMatchObject({ isDeafened: true, isMuted: true });
    expect(card()!.querySelector('[data-part="deafen"]')!.getAttribute('data-active')).toBe('true');
    await act(async () => fireEvent.click(screen.getByTitle('Audio Settings')));
    expect(screen.getByTestId('audio-settings')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('close settings')));
    expect(screen.queryByTestId('audio-settings')).toBeNull();
    await act(async () => fireEvent.click(card()!.querySelector('[data-part="leave"]')!));
    expect(store.getState().currentSession).toBeNull();
  });

  it('a failing leave is logged', async () => {
    await page();
    await session(participants(1));
    store.setState({ leaveSession: () => Promise.reject(new Error('socket gone')) });
    await act(async () => fireEvent.click(card()!.querySelector('[data-part="leave"]')!));
    expect(console.error).toHaveBeenCalledWith('Failed to leave session:', expect.any(Error));
  });
});

describe("over the page's voice store", () => {
  it('the call store fills from the event and its own mute and deafen run', async () => {
    const { useVoiceStore } = await import('../voice');
    const { voiceOverlayStoreOver } = await import('./voiceState');
    store = voiceOverlayStoreOver(useVoiceStore);
    await page();
    await session(participants(2));
    expect(useVoiceStore.getState().currentSession!.participants).toBeInstanceOf(Map);
    expect(screen.getAllByTestId('voice-participant')).toHaveLength(2);
    await act(async () => fireEvent.click(card()!.querySelector('[data-part="mute"]')!));
    expect(useVoiceStore.getState().isMuted).toBe(true);
    await act(async () => fireEvent.click(card()!.querySelector('[data-part="leave"]')!));
    expect(useVoiceStore.getState()).toMatchObject({ currentSession: null, isSessionActive: false });
  });

  it("a store's own session operations are used when it has them", async () => {
    const { voiceOverlayStoreOver } = await import('./voiceState');
    const { createStore } = await import('zustand/vanilla');
    const leaveSession = vi.fn(async () => {});
    const list = [person('x', 'Xen')];
    const inner = createStore(() => ({ currentSession: null, isSessionActive: false, leaveSession, getCurrentSessionParticipants: () => list }));
    const view = voiceOverlayStoreOver(inner);
    expect(view.getState().getCurrentSessionParticipants()).toBe(list);
    await view.getState().leaveSession();
    expect(leaveSession).toHaveBeenCalledTimes(1);
  });
});
