// The web UI's account pages under node: a sign-in reported by "onAccountStatusChanged" (the user name and
// e-mail read as the panel does), then "identitiesChangedEvent" with 100 identities and
// "bookmarksChangedEvent" with 1,000 bookmarks in 20 folders (each folder's order a sort_order chain), to the
// rows the account panel, the identities of the settings and the bookmarks page draw, each view drawn to its
// element tree as the UI's node tests draw them. Beside it the floor: the same elements and texts built
// directly from lists already in the page's shape and order (no events, no ordering work). Prints the
// figures and their ratio (target within 2x of the floor), and the bundle's size when given.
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
const { Bookmarks, addressText } = await import('../ui/src/bookmarks_state.js');
const { AccountPanel } = await import('../ui/src/views/account.js');
const { BookmarksPanel } = await import('../ui/src/views/bookmarks.js');
const { IdentitySettings } = await import('../ui/src/views/identity_settings.js');
const { t } = await import('../ui/src/i18n.js');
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

const none = () => {};
const kAccountForms = { password: 'account.changePassword', username: 'account.changeUsername',
  twoFactor: 'account.twoFactor.title', backupKey: 'account.backupKey.title', avatar: 'account.avatar.title',
  badges: 'account.badges.title' };

function accountRows(username, email) {
  const actions = Object.entries(kAccountForms).map(([form, key]) =>
    h('button', { id: `account-open-${form}`, 'aria-pressed': false, onClick: none }, t(key)));
  actions.push(h('button', { id: 'account-sign-out', disabled: false, onClick: none }, t('account.signOut')));
  return h('section', { class: 'account', 'aria-labelledby': 'settings-account' },
    h('h3', { id: 'settings-account' }, t('account.title')),
    h('p', { class: `account-status status-${kSignedIn}`, role: 'status', id: 'account-status' }, t('account.status.signedIn')),
    h('dl', { class: 'account-names' },
      h('dt', null, t('account.username')), h('dd', null, h('bdi', { id: 'account-username' }, username)),
      h('dt', null, t('account.email')), h('dd', null, h('bdi', { id: 'account-email-shown' }, email))),
    h('div', { class: 'account-actions' }, actions));
}

function identityRows(identities) {
  const row = (i) => {
    const cells = [
      h('span', { class: 'identity-name', dir: 'auto' }, i.name || i.uuid),
      h('bdi', { class: 'identity-nickname muted' }, i.nickname),
      h('span', { class: 'identity-level' }, t('identity.level', { level: i.level })),
    ];
    if (i.isDefault) cells.push(h('span', { class: 'badge' }, t('settings.default')));
    cells.push(h('button', { 'aria-label': t('identity.renameOf', { name: i.name }), onClick: none }, t('identity.rename')));
    if (!i.isDefault) {
      cells.push(h('button', { 'aria-label': t('identity.makeDefaultOf', { name: i.name }), onClick: none },
        t('identity.makeDefault')));
    }
    cells.push(h('button', { 'aria-label': t('identity.raiseOf', { name: i.name }), disabled: false, onClick: none },
      t('identity.raise')));
    return h('li', { key: i.uuid, 'data-uuid': i.uuid, class: i.isDefault ? 'identity default' : 'identity' }, cells);
  };
  return h('section', { 'aria-labelledby': 'settings-identities' },
    h('h3', { id: 'settings-identities' }, t('settings.identities')),
    h('ul', { class: 'identities' }, identities.map(row)),
    h('div', { class: 'identity-tools' },
      h('button', { id: 'identity-new', onClick: none }, t('identity.new')),
      h('button', { id: 'identity-import', onClick: none }, t('identity.import'))));
}

// Up, down and delete of one entry named `name`, the `i`th of `count` siblings.
function placeButtons(name, i, count) {
  return [
    h('button', { class: 'bookmark-up', 'aria-label': t('bookmarks.moveUpNamed', { name }), disabled: i === 0, onClick: none },
      t('bookmarks.moveUp')),
    h('button', { class: 'bookmark-down', 'aria-label': t('bookmarks.moveDownNamed', { name }), disabled: i === count - 1,
      onClick: none }, t('bookmarks.moveDown')),
  ];
}
const deleteButton = (name) => h('button', { class: 'bookmark-delete', 'aria-label': t('bookmarks.deleteNamed', { name }),
  onClick: none }, t('bookmarks.delete'));

function bookmarkRows(folders) {
  const bookmark = (b, i, count) => {
    const label = b.name || addressText(b);
    const cells = [h('span', { class: 'bookmark-name', dir: 'auto' }, label),
      h('span', { class: 'bookmark-address', dir: 'auto' }, addressText(b))];
    if (b.nickname) cells.push(h('bdi', { class: 'bookmark-nickname' }, b.nickname));
    cells.push(h('span', { class: 'bookmark-actions' }, ...placeButtons(label, i, count),
      h('button', { class: 'primary bookmark-connect', 'aria-label': t('bookmarks.connectTo', { name: label }), disabled: false,
        onClick: none }, t('bookmarks.connect')),
      h('button', { class: 'bookmark-edit', 'aria-label': t('bookmarks.editNamed', { name: label }), onClick: none },
        t('bookmarks.editShort')),
      deleteButton(label)));
    return h('li', { key: b.uuid, class: 'bookmark', 'data-uuid': b.uuid }, cells);
  };
  const folder = ({ folder: f, entries }, i) => h('li', { key: f.uuid, class: 'bookmark-folder', 'data-uuid': f.uuid },
    h('div', { class: 'bookmark-folder-head' },
      h('span', { class: 'bookmark-folder-name', dir: 'auto' }, f.name),
      h('span', { class: 'bookmark-actions' }, ...placeButtons(f.name, i, folders.length),
        h('button', { class: 'bookmark-add-here', 'aria-label': t('bookmarks.addIn', { name: f.name }), onClick: none },
          t('bookmarks.add')),
        h('button', { class: 'bookmark-rename', 'aria-label': t('bookmarks.renameNamed', { name: f.name }), onClick: none },
          t('bookmarks.rename')),
        deleteButton(f.name))),
    h('ul', { class: 'bookmark-list' }, entries.map((b, j) => bookmark(b, j, entries.length))));
  return h('main', { class: 'bookmarks', 'aria-labelledby': 'bookmarks-title' },
    h('h2', { id: 'bookmarks-title' }, t('bookmarks.title')),
    h('div', { class: 'bookmarks-toolbar' },
      h('button', { id: 'bookmarks-new-folder', onClick: none }, t('bookmarks.newFolder')),
      h('button', { id: 'bookmarks-new', class: 'primary', onClick: none }, t('bookmarks.newBookmark'))),
    h('ul', { class: 'bookmark-list' }, folders.map(folder)));
}

function floor() {
  const out = flatten(accountRows(kUsername, kEmail));
  flatten(identityRows(account.shown.identities), out);
  flatten(bookmarkRows(account.shown.folders), out);
  return out;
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
