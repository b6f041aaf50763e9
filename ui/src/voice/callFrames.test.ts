import { describe, expect, it } from 'vitest';
import { callEndFrame, callInitiateData, callResponseFrame, callSignalFrame, newCallId, peerHasMicrophone } from './callFrames';
import { initiate } from '../test/voiceFakes';

describe('frames', () => {
  it('are written with their keys in order, missing values left out', () => {
    expect(JSON.stringify({ type: 'call_initiate', data: callInitiateData('c1', { id: 7, username: 'alice' }, '9', 'Bob#1') })).toBe(
      '{"type":"call_initiate","data":{"call_id":"c1","caller_id":"7","callee_id":"9","caller_name":"alice","callee_name":"Bob#1"}}',
    );
    expect(callInitiateData('c1', null, '9', 'Bob')).toMatchObject({ caller_id: 'unknown', caller_name: 'Unknown User' });
    expect(JSON.stringify(callSignalFrame('c1', { id: 7, username: 'alice' }, '9', 'ice_candidate', { candidate: 'x' }))).toBe(
      '{"type":"call_signal","data":{"call_id":"c1","caller_id":"7","callee_id":"9","caller_name":"alice","ice_candidate":{"candidate":"x"}}}',
    );
    expect(JSON.stringify(callSignalFrame('c1', null, '9', 'webrtc_offer', { type: 'offer', sdp: 's' }))).toBe(
      '{"type":"call_signal","data":{"call_id":"c1","callee_id":"9","webrtc_offer":{"type":"offer","sdp":"s"}}}',
    );
    expect(JSON.stringify(callResponseFrame('call_accept', initiate()))).toBe(
      '{"type":"call_accept","data":{"call_id":"call_1_abc","caller_id":"9","callee_id":"7","caller_name":"bob"}}',
    );
    expect(JSON.stringify(callEndFrame('c1', { id: 7, username: 'alice' }, '9'))).toBe(
      '{"type":"call_end","data":{"call_id":"c1","caller_id":"7","callee_id":"9","caller_name":"alice"}}',
    );
    expect(newCallId(1700000000000, 0.5)).toBe('call_1700000000000_i');
    expect(newCallId(1, 0.123456789)).toMatch(/^call_1_[0-9a-z]{1,9}$/);
  });
});

describe("the sender's microphone", () => {
  it('goes beside an offer or answer as an optional last key, never beside a candidate', () => {
    expect(JSON.stringify(callSignalFrame('c1', { id: 7, username: 'alice' }, '9', 'webrtc_answer', { type: 'answer', sdp: 's' }, false))).toBe(
      '{"type":"call_signal","data":{"call_id":"c1","caller_id":"7","callee_id":"9","caller_name":"alice","webrtc_answer":{"type":"answer","sdp":"s"},"has_microphone":false}}',
    );
    expect(callSignalFrame('c1', null, '9', 'ice_candidate', { candidate: 'x' }, false).data).not.toHaveProperty('has_microphone');
  });

  const sdp = (...audio: string[]) =>
    [
      'v=0',
      'o=- 1 2 IN IP4 127.0.0.1',
      's=-',
      't=0 0',
      ...audio.flatMap((dir) => ['m=audio 9 UDP/TLS/RTP/SAVPF 111', 'c=IN IP4 0.0.0.0', dir].filter(Boolean)),
    ].join('\r\n') + '\r\n';
  it.each([
    ['the field, whatever the description says', { has_microphone: false, webrtc_offer: { sdp: sdp('a=sendrecv') } }, false],
    ['the field saying yes', { has_microphone: true, webrtc_answer: { sdp: sdp('a=recvonly') } }, true],
    ['an older offer that only receives audio', { webrtc_offer: { type: 'offer', sdp: sdp('a=recvonly') } }, false],
    ['an older answer with inactive audio', { webrtc_answer: { type: 'answer', sdp: sdp('a=inactive') } }, false],
    ['an older offer that sends audio', { webrtc_offer: { type: 'offer', sdp: sdp('a=sendrecv') } }, true],
    ['audio with no direction line (sendrecv by default)', { webrtc_offer: { type: 'offer', sdp: sdp('') } }, true],
    ['one of two audio sections sending', { webrtc_offer: { type: 'offer', sdp: sdp('a=recvonly', 'a=sendonly') } }, true],
    ['a description without audio', { webrtc_offer: { type: 'offer', sdp: 'v=0\r\nm=video 9 RTP/AVP 96\r\na=recvonly\r\n' } }, undefined],
    ['a candidate', { ice_candidate: { candidate: 'x' } }, undefined],
    ['an offer without a text description', { webrtc_offer: { type: 'offer', sdp: 5 } }, undefined],
  ])('is read from %s', (_what, record, want) => {
    expect(peerHasMicrophone(record)).toBe(want);
  });
});
