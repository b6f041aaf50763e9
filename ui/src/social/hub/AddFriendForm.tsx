// The add-friend form: a user name or BattleTag and an optional note; says when the request went or why not.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button, Input, Modal } from '../../components/ui';
import { friendRequestArgs, rejectionText } from './logic';
import { useSocialHubServices } from './hubServices';

export const SENT_TEXT = 'Friend request sent!';
export const SEND_FAILED_TEXT = 'Failed to send friend request.';
export const FORM_CLOSE_DELAY_MS = 1200;

export function AddFriendForm({ open, onClose }: { open: boolean; onClose(): void }) {
  const deps = useSocialHubServices();
  const [target, setTarget] = useState('');
  const [message, setMessage] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const live = useRef(true);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (closeTimer.current) clearTimeout(closeTimer.current);
    };
  }, []);
  useEffect(() => {
    if (!open) return;
    setTarget('');
    setMessage('');
    setError(null);
    setSuccess(null);
  }, [open]);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    const { user, token } = deps.auth.getState();
    const args = friendRequestArgs(target, message);
    if (!user?.username || !token || !args || sending) return;
    setSending(true);
    setError(null);
    setSuccess(null);
    try {
      await deps.api.sendFriendRequest(args.target, args.message);
      if (!live.current) return;
      setSuccess(SENT_TEXT);
      closeTimer.current = setTimeout(() => {
        closeTimer.current = null;
        if (live.current) onClose();
      }, FORM_CLOSE_DELAY_MS);
    } catch (err) {
      if (live.current) setError(rejectionText(err, SEND_FAILED_TEXT));
    } finally {
      if (live.current) setSending(false);
    }
  };

  return (
    <Modal isOpen={open} onClose={onClose} title="Add Friend" size="sm">
      <form className="space-y-3 p-6" data-testid="add-friend-form" onSubmit={(e) => void submit(e)}>
        <Input autoFocus required placeholder="Username or BattleTag" value={target} disabled={sending} onChange={(e) => setTarget(e.target.value)} />
        <Input placeholder="Optional message" value={message} disabled={sending} onChange={(e) => setMessage(e.target.value)} />
        {error && (
          <p className="text-sm text-red-400" data-part="form-error">
            {error}
          </p>
        )}
        {success && (
          <p className="text-sm text-green-400" data-part="form-success">
            {success}
          </p>
        )}
        <div className="flex justify-end gap-2 pt-2">
          <Button type="button" variant="ghost" disabled={sending} onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={sending || target.trim() === ''}>
            {sending ? 'Sending...' : 'Send Request'}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
