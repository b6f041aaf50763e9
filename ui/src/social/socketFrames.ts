// Reading the backend's socket frames: the two envelopes the backend writes,
// the server status, and a chat message as the page keeps it. Texts shown to
// the player are cut here.
import { cutCodePoints } from '../lib/text';
import { toUserId } from '../lib/ids';
import { toMessageId, type ConversationMessage } from './messages';

/** Backend texts shown to the player are cut to this many characters. */
export const MAX_SHOWN_TEXT = 200;
export interface SocketMessage {
  type: string;
  data: unknown;
  timestamp: Date;
}

export interface ServerStatus {
  online: boolean;
  players: number;
  maxPlayers: number;
  uptime: string;
  version: string;
  lastUpdate: Date;
}

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A backend text cut for showing. */
export function cutText(text: string, max = MAX_SHOWN_TEXT): string {
  return cutCodePoints(text, max, '…');
}

function readDate(v: unknown, now: Date): Date {
  if (v === undefined || v === null || v === '') return now;
  const d = new Date(v as string);
  return Number.isNaN(d.getTime()) ? now : d;
}

export function normaliseFrame(c: unknown, now: Date): SocketMessage {
  if (isObject(c) && c.event_type) return { type: String(c.event_type), data: c.data, timestamp: readDate(c.timestamp, now) };
  if (isObject(c) && c.type) return { type: String(c.type), data: c, timestamp: now };
  return { type: 'unknown', data: c, timestamp: now };
}

export function serverStatusOf(data: unknown, now: Date): ServerStatus {
  const d = isObject(data) ? data : {};
  return {
    online: Boolean(d.online) || false,
    players: typeof d.players === 'number' && d.players ? d.players : 0,
    maxPlayers: typeof d.maxPlayers === 'number' && d.maxPlayers ? d.maxPlayers : 0,
    uptime: d.uptime ? String(d.uptime) : 'Unknown',
    version: d.version ? String(d.version) : 'Unknown',
    lastUpdate: d.lastUpdate ? readDate(d.lastUpdate, now) : now,
  };
}

const asTextOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/**
 * The chat frame's message as the page keeps it, or null when the frame is
 * not a message: user ids that are not whole numbers, a message id that is
 * neither text nor a number, or a content that is not text
 * (an object would be drawn as a child and break the page).
 */
export function toConversationMessage(data: unknown, now: Date = new Date()): ConversationMessage | null {
  const rec = isObject(data) && isObject(data.message) ? data.message : isObject(data) ? data : null;
  if (!rec) return null;
  const senderId = toUserId(rec.sender_id);
  const recipientId = toUserId(rec.recipient_id);
  const id = toMessageId(rec.id);
  if (senderId === null || recipientId === null || id === null || typeof rec.content !== 'string') return null;
  return {
    id,
    senderId,
    recipientId,
    content: rec.content,
    messageType: typeof rec.message_type === 'string' && rec.message_type ? rec.message_type : 'text',
    sentAt: typeof rec.sent_at === 'string' ? rec.sent_at : now.toISOString(),
    readAt: asTextOrNull(rec.read_at),
    editedAt: asTextOrNull(rec.edited_at),
  };
}
