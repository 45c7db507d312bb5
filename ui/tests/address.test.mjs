// The connect dialog's address field as a person types it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { parseAddress, checkAddress, formatAddress, parseClientUrl, isIPv6Address } from '../src/address.js';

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
    '[host]:5', 'two words', 'a:]:b', '[a:]:b', '1::2::3', '[1:2:3:4:5:6:7:8:9]', '[::1.2.3.256]', 'fe80::1%',
    undefined, null]) {
    assert.equal(parseAddress(text), null, String(text));
  }
});

test('a refused address says whether its port is what is wrong', () => {
  const cases = [['host:99999', 'port'], ['127.0.0.1:0', 'port'], ['host:', 'port'], ['host:12ab', 'port'],
    ['[::1]:70000', 'port'], ['host:65536', 'port'], ['two words', 'address'], [':9987', 'address'], ['[::1', 'address'],
    ['', 'address']];
  for (const [text, problem] of cases) assert.deepEqual(checkAddress(text), { problem }, text);
  assert.deepEqual(checkAddress('h:65535'), { target: { address: 'h', port: 65535 } });
});

test('formatting gives back what parses to the same server', () => {
  for (const text of ['voice.example.org', 'h:1234', '[::1]:40000', '[fe80::1]']) {
    const parsed = parseAddress(text);
    assert.deepEqual(parseAddress(formatAddress(parsed)), parsed);
  }
  assert.equal(formatAddress({ address: 'h', port: 9987 }), 'h');
});

test('IPv6 literals in their text forms', () => {
  for (const text of ['::', '::1', '1::', '1:2:3:4:5:6:7:8', '1:2:3:4:5:6:7::', '::ffff:192.0.2.1',
    '1:2:3:4:5:6:192.0.2.1', 'fe80::1%eth0', 'ABCD::ef01']) {
    assert.equal(isIPv6Address(text), true, text);
  }
  for (const text of ['', ':', ':::', '1:2:3:4:5:6:7', '1:2:3:4:5:6:7:8:9', '1:2:3:4:5:6:7:192.0.2.1', ':1::', '1::2:',
    '12345::', '::g', '::1.2.3', '::01.2.3.4', '1.2.3.4', 'a:]:b', 'fe80::1%', 'fe80::1%a b']) {
    assert.equal(isIPv6Address(text), false, text);
  }
});

// Random texts of the characters that matter to the reader: whatever it takes is kept in the recent
// servers as formatAddress writes it, and that text must read back to the same server.
test('every address read back from its kept text is itself', () => {
  const alphabet = ['a', 'f', '1', '9', '0', ':', ':', '[', ']', '.', '%', 'x', ' ', '::', '255', '65535'];
  let seed = 62;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  let taken = 0;
  for (let i = 0; i < 100000; i++) {
    let text = '';
    for (let length = next(12); length > 0; length--) text += alphabet[next(alphabet.length)];
    const parsed = parseAddress(text);
    if (!parsed) continue;
    taken++;
    if (parsed.address.includes(':')) assert.ok(isIPv6Address(parsed.address), text);
    assert.deepEqual(parseAddress(formatAddress(parsed)), parsed, `${text} kept as ${formatAddress(parsed)}`);
  }
  assert.ok(taken > 1000);
});

test('client links give the dialog its values; other texts none', () => {
  assert.deepEqual(parseClientUrl('vl3server://127.0.0.1:40000?nickname=amy%20b&password=pw&channel=Lobby%2FSub&channelpassword=c'),
    { target: { address: '127.0.0.1', port: 40000 }, nickname: 'amy b', serverPassword: 'pw', channel: 'Lobby/Sub',
      channelPassword: 'c' });
  assert.deepEqual(parseClientUrl('VL3SERVER://[::1]/').target, { address: '::1', port: 9987 });
  // The client's own scheme, which the desktop hands over as the other one.
  assert.deepEqual(parseClientUrl('velmora://voice.example.test:9000?nickname=bo'),
    { target: { address: 'voice.example.test', port: 9000 }, nickname: 'bo', serverPassword: '', channel: '',
      channelPassword: '' });
  for (const text of ['http://127.0.0.1', 'vl3server://', 'velmora://', 'vl3server://two words', 'vl3server://%zz',
    'velmoraa://127.0.0.1', 7]) {
    assert.equal(parseClientUrl(text), null, String(text));
  }
});
