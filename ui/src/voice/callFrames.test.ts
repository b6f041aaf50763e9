import { describe, expect, it } from 'vitest';
import { callEndFrame, callInitiateData, callResponseFrame, callSignalFrame, newCallId } from './callFrames';
import { initiate } from './voiceFakes';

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
