// Asks before blocking a friend; says why when the block failed.
import { useEffect, useState } from 'react';
import { Button, Modal } from '../../components/ui';
import type { FriendView } from '../friends';
import { displayName, rejectionText } from './logic';
import { useSocialHubServices } from './hubServices';

export function BlockConfirm({ friend, onDone }: { friend: FriendView | null; onDone(blocked: boolean): void }) {
  const { api, log } = useSocialHubServices();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setBusy(false);
    setError(null);
  }, [friend]);
  const block = async () => {
    if (!friend) return;
    setBusy(true);
    setError(null);
    log.log('Block friend:', friend.username);
    try {
      await api.blockUser(friend.username ?? '', friend.id);
      onDone(true);
    } catch (err) {
      log.error('[SlideOutSocialHub] Failed to block user:', err);
      setError(rejectionText(err, 'Failed to block user.'));
      setBusy(false);
    }
  };
  const name = friend ? displayName(friend) : '';
  return (
    <Modal isOpen={friend !== null} onClose={() => !busy && onDone(false)} title="Block Friend" size="sm">
      <div className="space-y-3 p-6" data-testid="block-confirm">
        <p className="text-sm text-foreground">
          Block <bdi className="font-semibold">{name}</bdi>? They are removed from your friends and can no longer send you requests.
        </p>
        {error && (
          <p className="text-sm text-red-400" data-part="block-error">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2 pt-2">
          <Button type="button" variant="ghost" disabled={busy} onClick={() => onDone(false)}>
            Cancel
          </Button>
          <Button type="button" variant="destructive" disabled={busy} onClick={() => void block()}>
            {busy ? 'Blocking...' : 'Block'}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
