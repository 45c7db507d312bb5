// The web UI's account pages under node: a sign-in reported by "onAccountStatusChanged" (the user name and
// e-mail read as the panel does), then "identitiesChangedEvent" with 100 identities and
// "bookmarksChangedEvent" with 1,000 bookmarks in 20 folders (each folder's order a sort_order chain), to the
// rows the account panel, the identities of the settings and the bookmarks page draw, each view drawn to its
// element tree as the UI's node tests draw them. Beside it the floor: the same elements and texts built
// directly from lists already in the page's shape and order (bench/ui_account_page/account_rows.mjs, shared with
// the window's benchmark). Prints the figures and their ratio (target within 2x of the floor), and the bundle's
// size when given.
import { statSync } from 'node:fs';
import { register } from 'node:module';
import { performance } from 'node:perf_hooks';
import { FakeInternal, readMethodTable } from '../ui/tests/fake_internal.mjs';
import { flatten } from '../ui/tests/view_tree.mjs';
import { Api } from '../ui/src/api.js';
import { makeAccount, kIdentities, kFolders, kBookmarks, kUsername, kEmail } from './ui_account_page/account_fixture.mjs';

// The page's modules import the interface texts as JSON. The identities' view keeps its forms in hooks; under
// node it is drawn as its first render draws it (no form, nothing being raised), so its hooks answer their
// initial values and its effects do not run.
register('../ui/tests/json_module.mjs', import.meta.url);
const firstRender = `
  const initial = (v) => (typeof v === 'function' ? v() : v);
  export const useState = (v) => [initial(v), () => {}];
  export const useReducer = (r, v, init) => [init ? init(v) : v, () => {}];
  export const useRef = (v) => ({ current: v });
  export const useMemo = (f) => f();
  export const useCallback = (f) => f;
  export const useEffect = () => {};
  export const useLayoutEffect = () => {};
  export const useContext = () => undefined;
  export const useId = () => 'id';`;
register(`data:text/javascript,${encodeURIComponent(`
  export async function resolve(specifier, context, next) {
    if (specifier !== 'preact/hooks') return next(specifier, context);
    return { url: ${JSON.stringify(`data:text/javascript,${encodeURIComponent(firstRender)}`)}, shortCircuit: true };
  }`)}`);
const { Client } = await import('../ui/src/client.js');
const { Account } = await import('../ui/src/account_state.js');
const { Bookmarks } = await import('../ui/src/bookmarks_state.js');
const { AccountPanel } = await import('../ui/src/views/account.js');
const { BookmarksPanel } = await import('../ui/src/views/bookmarks.js');
const { IdentitySettings } = await import('../ui/src/views/identity_settings.js');
const { floorRows } = await import('./ui_account_page/account_rows.mjs');
const { h } = await import('../ui/node_modules/preact/dist/preact.mjs');

const smoke = process.env.VELMORA_BENCH_SMOKE === '1';
const runs = smoke ? 3 : 31;
const account = makeAccount();
const table = readMethodTable();
const kSignedIn = 2;

// The page's models on a fake native side that answers the account's names; made before the events come, as
// the window makes them when it opens.
function models() {
  const fake = new FakeInternal(table);
  fake.answer('getAccountUsername', [kUsername]);
  fake.answer('getAccountEmail', [kEmail]);
  const api = new Api(fake.internal);
  return { fake, client: new Client(api), account: new Account(api), bookmarks: new Bookmarks(api) };
}

const named = (model) => new Promise((resolve) => {
  const off = model.subscribe(() => { if (model.email !== '') { off(); resolve(); } });
});

async function ours(m) {
  const names = named(m.account);
  m.fake.emit('onAccountStatusChanged', kSignedIn);
  await names;
  m.fake.emit('identitiesChangedEvent', account.identities);
  m.fake.emit('bookmarksChangedEvent', account.tree);
  const out = flatten(AccountPanel({ account: m.account, copy: () => {} }));
  flatten(IdentitySettings({ client: m.client }), out);
  flatten(BookmarksPanel({ model: m.bookmarks, onConnect: () => {} }), out);
  return out;
}

// ---- the floor: the same elements and texts, from lists already in order ----

function floor() {
  return flatten(floorRows(h, account.shown, kUsername, kEmail));
}

// ---- both draw the same: every element with its attributes (handlers aside) and every text, in order ----

function drawn(out) {
  return out.filter((n) => n !== '').map((n) => {
    if (typeof n === 'string') return n;
    const props = Object.entries(n.props).filter(([k, v]) => k !== 'children' && typeof v !== 'function')
      .map(([k, v]) => `${k}=${v}`).sort();
    return `<${n.type} ${props.join(' ')}>`;
  });
}

const rowsOf = (out) => out.filter((n) => typeof n === 'object' && /^(identity|bookmark|bookmark-folder)( |$)/.test(n.props.class)).length;

function same(a, b) {
  const x = drawn(a);
  const y = drawn(b);
  const at = x.findIndex((v, i) => v !== y[i]);
  if (at < 0 && x.length === y.length) return true;
  const i = at < 0 ? Math.min(x.length, y.length) : at;
  console.error(`ours and the floor differ at ${i} of ${x.length}/${y.length}:\n  ours  ${x.slice(i, i + 3).join(' ')}\n  floor ${y.slice(i, i + 3).join(' ')}`);
  return false;
}

const median = (times) => times.slice().sort((a, b) => a - b)[Math.floor(times.length / 2)];

const a = [];
const b = [];
let oursOut = null;
let floorOut = null;
for (let i = 0; i < runs; i += 1) {
  const m = models();
  let start = performance.now();
  oursOut = await ours(m);
  a.push(performance.now() - start);
  start = performance.now();
  floorOut = floor();
  b.push(performance.now() - start);
}
const rows = rowsOf(oursOut);
if (rows !== kIdentities + kFolders + kBookmarks || !same(oursOut, floorOut)) {
  console.error(`rows: ours ${rows}, wanted ${kIdentities + kFolders + kBookmarks}`);
  process.exit(1);
}
const ms = median(a);
const floorMs = median(b);
console.log(`ui_account events_to_rows_ms=${ms.toFixed(2)} floor_ms=${floorMs.toFixed(2)} ratio_to_floor=${(ms / floorMs).toFixed(2)} rows=${rows} nodes=${drawn(oursOut).length} (target ratio <= 2)`);
if (process.argv[2]) console.log(`ui_bundle main_js_bytes=${statSync(process.argv[2]).size} (target < 307200)`);
