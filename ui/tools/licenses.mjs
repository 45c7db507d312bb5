// Writes the licence notice of the bundle: for every npm package whose files esbuild put into main.js (read
// from its metafile), the package's name, version and licence name, then its licence file as the package
// ships it. A bundled package without a licence file fails the build.
import { readFileSync, writeFileSync, existsSync, readdirSync } from 'node:fs';
import path from 'node:path';

const [metafile, output, root] = process.argv.slice(2);
if (!metafile || !output || !root) {
  console.error('usage: licenses.mjs <esbuild metafile> <output> <ui folder>');
  process.exit(2);
}
const meta = JSON.parse(readFileSync(metafile, 'utf8'));
const packages = new Set();
for (const input of Object.keys(meta.inputs)) {
  const match = /(?:^|\/)node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(input);
  if (match) packages.add(match[1]);
}
const parts = ['Licences of the packages bundled into main.js.\n'];
for (const name of [...packages].sort()) {
  const folder = path.join(root, 'node_modules', name);
  const manifest = JSON.parse(readFileSync(path.join(folder, 'package.json'), 'utf8'));
  const file = readdirSync(folder).find((f) => /^(LICEN[CS]E|COPYING)(\.(md|txt))?$/i.test(f));
  if (!file || !existsSync(path.join(folder, file))) {
    console.error(`licenses.mjs: ${name} ships no licence file`);
    process.exit(1);
  }
  parts.push(`----\n${name} ${manifest.version} (${manifest.license})\n\n${readFileSync(path.join(folder, file), 'utf8').trim()}\n`);
}
writeFileSync(output, parts.join('\n'));
