// The call bar at the foot of the friends panel while a call or voice session runs.
import { useEffect, useState } from 'react';
import { Headphones, HeadphoneOff, Mic, MicOff, PhoneOff } from 'lucide-react';
import { Button } from '../../components/ui';
import { callBarLead, callDuration } from './logic';
import { useStore } from './useStore';
import { useSocialHubServices } from './hubServices';

export function CallBar() {
  const { voice, now, log } = useSocialHubServices();
  const v = useStore(voice, (s) => s);
  const [, tick] = useState(0);
  const connected = v.currentCall?.status === 'connected';
  useEffect(() => {
    if (!connected) return;
    const t = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [connected]);
  if (!v.isCallActive && !v.isSessionActive) return null;
  const call = v.currentCall;
  const hangUp = () => {
    if (call) v.endCall();
    else void Promise.resolve(v.leaveSession?.()).catch((e) => log.error('[SlideOutSocialHub] Failed to leave the session:', e));
  };
  return (
    <div data-testid="call-bar" className="border-t border-border bg-muted/80 p-3">
      <div className="mb-2 flex items-center justify-between text-sm">
        <span className="truncate text-foreground" data-part="call-text">
          {call ? (
            <>
              {callBarLead(call.status)} <bdi>{call.friendName}</bdi>
            </>
          ) : (
            'Voice session'
          )}
        </span>
        {call && connected && call.linkedAt && (
          <span className="ml-2 font-mono text-xs text-green-400" data-part="call-time">
            {callDuration(now() - call.linkedAt.getTime())}
          </span>
        )}
        {call && connected && !call.linkedAt && (
          <span className="ml-2 text-xs text-muted-foreground" data-part="call-time">
            Connecting...
          </span>
        )}
      </div>
      <div className="flex gap-2">
        <Button size="sm" variant="destructive" onClick={hangUp} className="flex-1">
          <PhoneOff className="mr-1 h-4 w-4" aria-hidden="true" />
          Hang Up
        </Button>
        {call?.hasMicrophone === false ? (
          // Nothing to mute: the microphone shows as off, as on the call card.
          <Button size="sm" variant="default" disabled title="No microphone">
            <MicOff className="mr-1 h-4 w-4" aria-hidden="true" />
            No microphone
          </Button>
        ) : (
          <Button size="sm" variant={v.isMuted ? 'default' : 'secondary'} onClick={() => v.toggleMute()} aria-pressed={v.isMuted}>
            {v.isMuted ? <MicOff className="mr-1 h-4 w-4" aria-hidden="true" /> : <Mic className="mr-1 h-4 w-4" aria-hidden="true" />}
            {v.isMuted ? 'Unmute' : 'Mute'}
          </Button>
        )}
        <Button size="sm" variant={v.isDeafened ? 'default' : 'secondary'} onClick={() => v.toggleDeafen()} aria-pressed={v.isDeafened}>
          {v.isDeafened ? <HeadphoneOff className="mr-1 h-4 w-4" aria-hidden="true" /> : <Headphones className="mr-1 h-4 w-4" aria-hidden="true" />}
          {v.isDeafened ? 'Undeafen' : 'Deafen'}
        </Button>
      </div>
    </div>
  );
}
