// The interface texts: English is built into the bundle and is the fallback of every key; a language with a
// file in locales/ replaces what it has.
import en from '../locales/en.json';

let texts = en;
// How the current language counts: which form of a counted text ("<key>.one", "<key>.other", ...) a number takes.
let plurals = new Intl.PluralRules('en');

// The text of `key`, each "{name}" filled from `values` (as text, never markup); the key itself when no
// language has it.
export function t(key, values = {}) {
  const template = typeof texts[key] === 'string' ? texts[key] : typeof en[key] === 'string' ? en[key] : key;
  return template.replace(/\{([a-zA-Z0-9_]+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

// A counted text: the form of `key` the language gives `count` ("<key>.one" for one thing, "<key>.other" for
// more, and the language's own forms), its "{count}" filled; the "other" form when the language has no such one.
export function tn(key, count, values = {}) {
  const has = (k) => typeof texts[k] === 'string' || typeof en[k] === 'string';
  const form = `${key}.${plurals.select(count)}`;
  return t(has(form) ? form : `${key}.other`, { ...values, count });
}

// Takes the texts of another language (its JSON document, and its code for how it counts); keys it lacks stay
// English.
export function useLanguage(document, code = 'en') {
  const taken = document && typeof document === 'object' && !Array.isArray(document);
  texts = taken ? document : en;
  try {
    plurals = new Intl.PluralRules(taken ? code : 'en');
  } catch (error) {
    plurals = new Intl.PluralRules('en');
  }
}
