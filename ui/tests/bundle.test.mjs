// What the bundle's sources promise: a strict content policy, every interface text in English, and an
// English text for every named error code of the voice library (the keys getErrorMessage reads).
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const en = JSON.parse(readFileSync(path.join(ui, 'locales', 'en.json'), 'utf8'));
// The page's sources, the views' modules among them.
const sources = readdirSync(path.join(ui, 'src'), { recursive: true }).filter((f) => f.endsWith('.js'));

test('the page allows no inline script, no eval and no other origin (pictures of servers and the account only by their own schemes)', () => {
  const page = readFileSync(path.join(ui, 'index.html'), 'utf8');
  const policy = /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(page)[1];
  const directives = new Map(policy.split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
  assert.deepEqual(directives.get('default-src'), ["'none'"]);
  for (const kind of ['script-src', 'style-src', 'connect-src']) {
    assert.deepEqual(directives.get(kind), ["'self'"], kind);
  }
  // Pictures also from the client's own schemes, which the native side serves: server images (icons, avatars)
  // and the image cache of the account's avatars.
  assert.deepEqual(directives.get('img-src'), ["'self'", 'vl3image:', 'vlic:']);
  assert.deepEqual(directives.get('object-src'), ["'none'"]);
  assert.doesNotMatch(page, /<script>|<script [^>]*>[^<]/);   // scripts only by src
  const css = readFileSync(path.join(ui, 'main.css'), 'utf8');
  assert.doesNotMatch(page + css, /https?:\/\/|@import/);
  // The style sheet's pictures are the page's own icons, by a path inside the bundle.
  for (const m of css.matchAll(/url\(([^)]*)\)/g)) assert.match(m[1], /^"images\/icons\/[a-z-]+\.svg"$/, m[0]);
});

test('every interface text the page names has its English text', () => {
  const missing = [];
  for (const file of sources) {
    const text = readFileSync(path.join(ui, 'src', file), 'utf8');
    for (const m of text.matchAll(/\bt\('([A-Za-z0-9_.]+)'/g)) if (typeof en[m[1]] !== 'string') missing.push(m[1]);
    // A counted text has its forms, "other" at least.
    const counted = new Set([...text.matchAll(/\btn\('([A-Za-z0-9_.]+)'/g)].map((m) => m[1]));
    for (const key of counted) if (typeof en[`${key}.other`] !== 'string') missing.push(`${key}.other`);
    for (const m of text.matchAll(/'((?:chat|flag|status|talk)\.[A-Za-z]+)'/g)) {
      if (typeof en[m[1]] !== 'string' && !counted.has(m[1])) missing.push(m[1]);
    }
  }
  assert.deepEqual(missing, []);
});

test('every named error code of the voice library has an English text', () => {
  const table = readFileSync(path.join(ui, '..', 'deps', 'velmora_client_lib', 'src', 'client_error_codes.cpp'), 'utf8');
  const names = [...table.matchAll(/\{0x[0-9a-fA-F]+, "ERROR_([A-Za-z0-9_]+)"/g)].map((m) => m[1]);
  assert.ok(names.length > 100);
  const missing = names.filter((n) => typeof en[`error.server.${n}`] !== 'string' || en[`error.server.${n}`] === '');
  assert.deepEqual(missing, []);
});

test('no server text can become markup: the view never writes HTML', () => {
  for (const file of sources) {
    const text = readFileSync(path.join(ui, 'src', file), 'utf8');
    assert.doesNotMatch(text, /dangerouslySetInnerHTML|innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function/, file);
  }
});

test('every icon the views and the style sheet name is a file of the bundle\'s icons', () => {
  const named = new Set();
  for (const file of sources) {
    const text = readFileSync(path.join(ui, 'src', file), 'utf8');
    for (const m of text.matchAll(/<\$\{Icon\} name=(?:"([a-z-]+)"|\$\{[^}]*'([a-z-]+)'[^}]*'([a-z-]+)'\})/g)) {
      for (const name of m.slice(1)) if (name) named.add(name);
    }
  }
  const css = readFileSync(path.join(ui, 'main.css'), 'utf8');
  for (const m of css.matchAll(/url\("images\/icons\/([a-z-]+)\.svg"\)/g)) named.add(m[1]);
  assert.ok(named.size > 10, [...named].join(' '));
  const icons = new Set(readdirSync(path.join(ui, 'images', 'icons')));
  assert.deepEqual([...named].filter((n) => !icons.has(`${n}.svg`)), []);
});
