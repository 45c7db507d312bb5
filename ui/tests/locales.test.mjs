// What a language file must hold so that choosing its language shows whole, working texts: valid JSON of
// texts, only keys English has, the same "{name}" blanks t() fills, and for German every text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { register } from 'node:module';

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'locales');
const codes = readdirSync(dir).filter((f) => f.endsWith('.json')).map((f) => f.slice(0, -'.json'.length));
const read = (code) => readFileSync(path.join(dir, `${code}.json`), 'utf8');
const en = JSON.parse(read('en'));
const translations = codes.filter((code) => code !== 'en');

// The blanks of a text as t() sees them.
const blanks = (text) => [...new Set([...text.matchAll(/\{([a-zA-Z0-9_]+)\}/g)].map((m) => m[1]))].sort();

test('every language file is a JSON object of non-empty texts that names its language', () => {
  assert.ok(translations.includes('de'), 'German is shipped');
  for (const code of codes) {
    let document;
    assert.doesNotThrow(() => { document = JSON.parse(read(code)); }, `${code}.json parses`);
    assert.ok(document && typeof document === 'object' && !Array.isArray(document), `${code}.json is an object`);
    const bad = Object.entries(document).filter(([, v]) => typeof v !== 'string' || v.trim() === '').map(([k]) => k);
    assert.deepEqual(bad, [], `${code}.json: keys without a text`);
    assert.equal(typeof document['language.name'], 'string', `${code}.json names its language`);
  }
});

test('a translation has only English keys, each with the blanks of its English text', () => {
  for (const code of translations) {
    const document = JSON.parse(read(code));
    const stale = Object.keys(document).filter((key) => !(key in en));
    assert.deepEqual(stale, [], `${code}.json: keys English does not have`);
    const mismatched = Object.keys(document).filter((key) => key in en)
      .filter((key) => blanks(document[key]).join() !== blanks(en[key]).join())
      .map((key) => `${key}: ${blanks(document[key]).join() || '-'} instead of ${blanks(en[key]).join() || '-'}`);
    assert.deepEqual(mismatched, [], `${code}.json: placeholders differ`);
  }
});

test('German has a text for every English key', () => {
  const de = JSON.parse(read('de'));
  assert.deepEqual(Object.keys(en).filter((key) => !(key in de)), [], 'keys a German user would see in English');
  // The settings' own texts, which the window tests look for.
  assert.equal(de['language.name'], 'Deutsch');
  assert.equal(de['settings.title'], 'Einstellungen');
  assert.equal(de['window.minimize'], 'Minimieren');
});

test('a counted text takes the form the language gives its number, the "other" one where it has none of its own', async () => {
  register('./json_module.mjs', import.meta.url);
  const { tn, useLanguage } = await import('../src/i18n.js');
  const de = JSON.parse(read('de'));
  assert.deepEqual([tn('window.closeAsk', 1), tn('window.closeAsk', 2)],
    ['A connection is still running. Close Velmora and end it?', '2 connections are still running. Close Velmora and end them?']);
  useLanguage(de, 'de');
  assert.equal(tn('admin.connections', 1), '1 Verbindung');
  // Polish counts 2 to 4 as "few": a document without that form says "other".
  useLanguage({ 'admin.connections.other': '{count} połączeń' }, 'pl');
  assert.equal(tn('admin.connections', 3), '3 połączeń');
  useLanguage(null);
  assert.equal(tn('admin.connections', 3), '3 connections');
});
