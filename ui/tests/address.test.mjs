// The connect dialog's address field as a person types it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { parseAddress, formatAddress, parseClientUrl } from '../src/address.js';

test('address forms give host and port', () => {
  const cases = [
    ['voice.example.org', 'voice.example.org', 9987],
    [' voice.example.org:10011 ', 'voice.example.org', 10011],
    ['127.0.0.1:1', '127.0.0.1', 1],
    ['[::1]:40000', '::1', 40000],
    ['[2001:db8::5]', '2001:db8::5', 9987],
    ['2001:db8::5', '2001:db8::5', 9987],
    ['mynickname', 'mynickname', 9987],
  ];
  for (const [text, address, port] of cases) assert.deepEqual(parseAddress(text), { address, port }, text);
});

test('texts that cannot be an address are refused', () => {
  for (const text of ['', '   ', 'host:', 'host:0', 'host:65536', 'host:12ab', ':9987', '[::1', '[::1]x',
    '[host]:5', 'two words', undefined, null]) {
    assert.equal(parseAddress(text), null, String(text));
  }
});

test('formatting gives back what parses to the same server', () => {
  for (const text of ['voice.example.org', 'h:1234', '[::1]:40000', '[fe80::1]']) {
    const parsed = parseAddress(text);
    assert.deepEqual(parseAddress(formatAddress(parsed)), parsed);
  }
  assert.equal(formatAddress({ address: 'h', port: 9987 }), 'h');
});

test('client links give the dialog its values; other texts none', () => {
  assert.deepEqual(parseClientUrl('vl3server://127.0.0.1:40000?nickname=amy%20b&password=pw&channel=Lobby%2FSub&channelpassword=c'),
    { target: { address: '127.0.0.1', port: 40000 }, nickname: 'amy b', serverPassword: 'pw', channel: 'Lobby/Sub',
      channelPassword: 'c' });
  assert.deepEqual(parseClientUrl('VL3SERVER://[::1]/').target, { address: '::1', port: 9987 });
  for (const text of ['http://127.0.0.1', 'vl3server://', 'vl3server://two words', 'vl3server://%zz', 7]) {
    assert.equal(parseClientUrl(text), null, String(text));
  }
});
