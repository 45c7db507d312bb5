// Node's loader hook for the page's own modules in tests: a JSON file is imported as the bundler imports it,
// its value the default export (i18n.js imports the interface texts so).
import { readFile } from 'node:fs/promises';

export async function load(url, context, next) {
  if (!url.endsWith('.json')) return next(url, context);
  const text = await readFile(new URL(url), 'utf8');
  return { format: 'module', shortCircuit: true, source: `export default ${text};` };
}
