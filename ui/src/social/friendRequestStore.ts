// Friend requests the backend pushes over the page's socket. Not persisted;
// emptied when the user signs out, so the next user never sees them.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { FriendRequestId, FriendRequestRecord } from './socialApi';

export interface FriendRequestState {
  requests: FriendRequestRecord[];
  setRequests(list: FriendRequestRecord[]): void;
  /** Puts the request first; another entry with the same id goes. */
  addRequest(request: FriendRequestRecord): void;
  removeRequest(id: FriendRequestId): void;
  updateRequest(request: FriendRequestRecord): void;
  clear(): void;
}

export type FriendRequestStore = UseBoundStore<StoreApi<FriendRequestState>>;

// The ids are read as text where requests enter (the socket, the requests reply).
const sameId = (a: FriendRequestId, b: FriendRequestId) => a === b;

export function createFriendRequestStore(): FriendRequestStore {
  return create<FriendRequestState>()((set) => ({
    requests: [],
    setRequests: (list) => set({ requests: Array.isArray(list) ? [...list] : [] }),
    addRequest: (request) => set((s) => ({ requests: [request, ...s.requests.filter((r) => !sameId(r.id, request.id))] })),
    removeRequest: (id) => set((s) => ({ requests: s.requests.filter((r) => !sameId(r.id, id)) })),
    updateRequest: (request) => set((s) => ({ requests: s.requests.map((r) => (sameId(r.id, request.id) ? request : r)) })),
    clear: () => set({ requests: [] }),
  }));
}
