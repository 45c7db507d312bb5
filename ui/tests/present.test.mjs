// How the page writes what it shows, and where it finds a server's pictures.
import test from 'node:test';
import assert from 'node:assert/strict';
import { clockText, decibelText, durationText, statusLine, tabNames } from '../src/present.js';
import { iconUrl } from '../src/images.js';
import { Session, Status } from '../src/session.js';
import { readFileSync } from 'node:fs';

// The interface's English texts as the page fills them (i18n.js imports the file the way only the bundler
// reads it).
const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const t = (key, values = {}) => en[key].replace(/\{([a-zA-Z0-9_]+)\}/g, (whole, name) => String(values[name] ?? whole));

test('times, decibels and durations as a person reads them', () => {
  assert.equal(clockText(new Date(2024, 0, 1, 9, 5).getTime()), '09:05');
  assert.deepEqual([12, 0, -6.4, '3'].map(decibelText), ['+12 dB', '0 dB', '-6 dB', '+3 dB']);
  assert.deepEqual([40, 420, 7500, 2 * 86400 + 3 * 3600 + 59].map((s) => durationText(s, t)),
    ['40 s', '7 min', '2 h 5 min', '2 d 3 h']);
});

test('two tabs of one server are told apart by the nickname; others show the server alone', () => {
  const make = (id, title, nickname) => Object.assign(new Session(id, { address: 'h', port: 1 }), { title, nickname });
  const names = tabNames([make(1, 'Demo', 'amy'), make(2, 'Demo', 'bob'), make(3, 'Other', 'amy')]);
  assert.deepEqual([...names.values()], [{ title: 'Demo', nickname: 'amy' }, { title: 'Demo', nickname: 'bob' },
    { title: 'Other', nickname: '' }]);
});

test('the status line says what the connection does, when a lost one is tried again, and a silent server', () => {
  const session = new Session(1, { address: 'h', port: 1 });
  const cases = [
    [{ status: Status.Connecting }, 'Connecting…'],
    [{ status: Status.Established }, ''],
    [{ status: Status.Established, notAnswering: true }, 'The server is not answering…'],
    [{ status: Status.Disconnected, error: 'Connection lost', reconnect: { attempt: 1, at: 5400 } },
      'Connection lost. Trying again in 5 s…'],
    [{ status: Status.Connecting, reconnect: { attempt: 1, at: 0 } }, 'Reconnecting (attempt 2)…'],
    [{ status: Status.Disconnected, error: 'Banned', reconnect: null }, 'Banned'],
  ];
  for (const [state, text] of cases) assert.equal(statusLine(Object.assign(session, { notAnswering: false, error: '',
    reconnect: null }, state), 500, t), text, JSON.stringify(state));
});

test('a server icon is a file of its area by its unsigned id; built-in and missing ones have no address', () => {
  assert.equal(iconUrl(5, -662105702), 'vl3image://icon_3632861594?server=5&channel=0&path=/');
  assert.equal(iconUrl(5, '3632861594'), 'vl3image://icon_3632861594?server=5&channel=0&path=/');
  for (const none of [0, 300, 999, 'x', undefined]) assert.equal(iconUrl(5, none), null, String(none));
});

