// What the friends panel is handed: the friend request commands, the stores
// it reads (sign-in, socket, unread counts, voice) and the requests the
// backend pushed. The frame builds them once and wraps the panel in
// `SocialHubServicesProvider`; a test wraps its own.
import { createContext, createElement, useContext, useMemo, type ReactNode } from 'react';
import type { UserId } from '../../lib/ids';
import type { FriendRequestId } from '../socialApi';
import type { Readable } from './useStore';
import { logAsConsole } from '../../lib/log';

/** One `get_friend_requests` record; its id is text, absent when the reply had none. */
export interface PendingRequest {
  id?: FriendRequestId;
  from_username?: string;
  from_battle_tag?: string;
  message?: string | null;
  [key: string]: unknown;
}

export interface HubCall {
  friendId: string;
  friendName: string;
  status: string;
  startTime: Date;
  /** When the call's connection came up; its time counts from here, and is not shown before. */
  linkedAt?: Date;
  /** False when this side's microphone does not reach the call. */
  hasMicrophone?: boolean;
}

export interface HubVoiceState {
  isCallActive: boolean;
  isSessionActive: boolean;
  currentCall: HubCall | null;
  isMuted: boolean;
  isDeafened: boolean;
  endCall(): void;
  leaveSession?: () => unknown;
  toggleMute(): void;
  toggleDeafen(): void;
}

export interface SocialHubServices {
  api: {
    getFriendRequests(): Promise<PendingRequest[]>;
    respondToFriendRequest(requestId: string, action: 'accept' | 'decline' | 'block'): Promise<unknown>;
    sendFriendRequest(target: string, message?: string): Promise<unknown>;
    blockUser(username: string, userId: UserId): Promise<unknown>;
  };
  auth: Readable<{ user: { username?: string } | null; token: string | null }>;
  webSocket: Readable<{ isAuthenticated: boolean }>;
  unread: Readable<{ unreadCounts: Record<string, number> }>;
  voice: Readable<HubVoiceState>;
  /** Requests the backend pushed; a new one makes the panel load its list again. */
  pushedRequests?: Readable<{ requests: unknown[] }>;
  now?: () => number;
  log?: Pick<Console, 'log' | 'error'>;
}

const SocialHubServicesContext = createContext<SocialHubServices | null>(null);

export function SocialHubServicesProvider({ services, children }: { services: SocialHubServices; children?: ReactNode }) {
  return createElement(SocialHubServicesContext.Provider, { value: services }, children);
}

/** The panel's services, with the clock and the log filled in. */
export function useSocialHubServices(): SocialHubServices & { now(): number; log: Pick<Console, 'log' | 'error'> } {
  const services = useContext(SocialHubServicesContext);
  if (!services) throw new Error('The friends panel is drawn outside its SocialHubServicesProvider');
  // The same object while the provider's services stay: effects that use it do not run again.
  return useMemo(() => ({ ...services, now: services.now ?? Date.now, log: services.log ?? logAsConsole }), [services]);
}
