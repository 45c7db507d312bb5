// The interface texts: English is built into the bundle and is the fallback of every key; a language with a
// file in locales/ replaces what it has.
import en from '../locales/en.json';

let texts = en;

// The text of `key`, each "{name}" filled from `values` (as text, never markup); the key itself when no
// language has it.
export function t(key, values = {}) {
  const template = typeof texts[key] === 'string' ? texts[key] : typeof en[key] === 'string' ? en[key] : key;
  return template.replace(/\{([a-zA-Z0-9_]+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

// Takes the texts of another language (its JSON document); keys it lacks stay English.
export function useLanguage(document) {
  texts = document && typeof document === 'object' && !Array.isArray(document) ? document : en;
}
