// What the social screens (the friends panel, the chat windows) are handed:
// the stores they read and change, the friends list, and the one step of
// voice they start. The frame builds them once and wraps the launcher in
// `SocialServicesProvider`; a test wraps its own.
import { createContext, createElement, useContext, useEffect, type ReactNode } from 'react';
import type { ReadableStore } from '../lib/store';
import type { User } from '../lib/records';
import { toUserId } from '../lib/ids';
import type { FriendsStore } from './friendsStore';
import type { ChatState, FriendsApi, UnreadState, VoiceState } from './types';

export interface SocialServices {
  auth: ReadableStore<{ isAuthenticated: boolean; user: User | null; isLocalSession?(): boolean }>;
  chat: ReadableStore<ChatState>;
  unread: ReadableStore<UnreadState>;
  voice: ReadableStore<VoiceState>;
  friendsApi: FriendsApi;
  friends: FriendsStore;
  /** True while the call card stands at the bottom right corner; the chat windows move left of it. */
  callCardShown?: ReadableStore<boolean>;
  /** Whether the player can see a chat window; the page's own layout when absent. */
  isChatVisible?(element: HTMLElement, minimized: boolean): boolean;
  log: Pick<Console, 'log' | 'error'>;
}

const SocialServicesContext = createContext<SocialServices | null>(null);

export function useSocialServices(): SocialServices {
  const services = useContext(SocialServicesContext);
  if (!services) throw new Error('The social screens are drawn outside their SocialServicesProvider');
  return services;
}

export function SocialServicesProvider({ services, children }: { services: SocialServices; children?: ReactNode }) {
  return createElement(SocialServicesContext.Provider, { value: services }, children);
}

export interface FriendsSessionProps {
  /** Someone is signed in. */
  signedIn: boolean;
  /** The launcher face shows with an authenticated socket: the friends list may be read. */
  online: boolean;
}

/** Keeps the friends list current while the player is online and forgets it at sign-out; draws nothing. */
export function FriendsSession({ signedIn, online }: FriendsSessionProps) {
  useFriendsSession(useSocialServices(), signedIn, online);
  return null;
}

function useFriendsSession({ auth, chat, friends, log }: SocialServices, signedIn: boolean, online: boolean) {
  useEffect(() => {
    // A short drop keeps the launcher but loads nothing: the reconnect reads the list.
    if (online) {
      log.log('[App] Both auth and WebSocket authenticated, fetching friends...');
      void friends.getState().fetch();
    } else if (signedIn) {
      log.log('[App] User authenticated but WebSocket not yet authenticated, waiting...');
    } else {
      friends.getState().clear();
    }
  }, [signedIn, online, friends, log]);

  useEffect(() => {
    const onAuthenticated = (e: Event) => {
      const detail = (e as CustomEvent<{ authenticated?: boolean }>).detail;
      if (detail?.authenticated === true && auth.getState().isAuthenticated) {
        log.log('[App] WebSocket authenticated, fetching friends...');
        void friends.getState().fetch();
      }
    };
    const onStatus = (e: Event) => {
      const detail = (e as CustomEvent<{ userId?: unknown; status?: string }>).detail;
      const id = toUserId(detail?.userId);
      if (!detail || id === null) return;
      friends.getState().setStatus(id, detail.status as string);
      // The backend tells the status of friends only: someone not on the list became a friend
      // where this page heard nothing of it (the request accepted in another session of this account).
      const known = friends.getState().lastRead();
      if (auth.getState().isAuthenticated && known !== null && !known.some((f) => f.id === id)) {
        log.log('[App] Status of someone not in the friends list, fetching friends...');
        void friends.getState().fetch(true);
      }
    };
    // The other side accepted a request, removed or blocked the user: the list is read again.
    const onFriendsChanged = (e: Event) => {
      if (!auth.getState().isAuthenticated) return;
      const detail = (e as CustomEvent<{ change?: string; userId?: string | null }>).detail;
      const gone = toUserId(detail?.userId);
      if (detail?.change === 'removed' && gone !== null) friends.getState().remove(gone);
      log.log('[App] Friendship changed on the other side, fetching friends...');
      void friends.getState().fetch(true);
    };
    // A socket that replaced a lost one: the friends list first (friendships
    // that changed meanwhile), then every conversation of those friends.
    const onResumed = (e: Event) => {
      const lostAt = (e as CustomEvent<{ lostAt?: number }>).detail?.lostAt;
      if (!auth.getState().isAuthenticated || typeof lostAt !== 'number') return;
      void (async () => {
        // The load that the authentication started is fresh enough: it began after the drop.
        await friends.getState().fetch();
        try {
          await chat.getState().catchUp?.(
            (friends.getState().lastRead() ?? []).map((f) => f.id),
            lostAt,
          );
        } catch (error) {
          log.error('[App] Catching up after the reconnect failed:', error);
        }
      })();
    };
    window.addEventListener('webSocketResumed', onResumed);
    window.addEventListener('webSocketAuthenticated', onAuthenticated);
    window.addEventListener('friendStatusUpdate', onStatus);
    window.addEventListener('friendsChanged', onFriendsChanged);
    return () => {
      window.removeEventListener('webSocketResumed', onResumed);
      window.removeEventListener('webSocketAuthenticated', onAuthenticated);
      window.removeEventListener('friendStatusUpdate', onStatus);
      window.removeEventListener('friendsChanged', onFriendsChanged);
    };
  }, [auth, chat, friends, log]);
}
