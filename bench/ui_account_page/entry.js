// The page of the ui_account benchmark, bundled with the web UI's own sources: it mounts the settings' account
// panel and identities and the bookmarks page on a stand-in of the page's API (a signed-out account with no
// identities and no bookmarks), then times from "onAccountStatusChanged" (signed in; the panel asks for the
// user name and e-mail) with the identities and bookmarks events of the fixture (100 identities, 1,000
// bookmarks in 20 folders) until all of it is painted. The floor builds the same elements, attributes and
// texts directly as DOM from lists already in order (bench/ui_account_page/account_rows.mjs) and times that to
// its paint. The medians go to the window title as "ui_account ours_ms=… floor_ms=… rows=…"
// (bench/window_page.mjs); a run where the two drew different things reports an error instead.
import { render } from 'preact';
import { Api } from '../../ui/src/api.js';
import { Client } from '../../ui/src/client.js';
import { AccountStatus } from '../../ui/src/account_state.js';
import { html, useClient } from '../../ui/src/views/controls.js';
import { AccountSettings } from '../../ui/src/views/account.js';
import { IdentitySettings } from '../../ui/src/views/identity_settings.js';
import { BookmarksPage } from '../../ui/src/views/bookmarks.js';
import { makeAccount, kIdentities, kFolders, kBookmarks, kUsername, kEmail } from './account_fixture.mjs';
import { floorRows } from './account_rows.mjs';
import { fakeInternal, painted, nextTask, runBench } from '../window_page.mjs';

const kRows = kIdentities + kFolders + kBookmarks;

// The identities redraw with the client, as the window's App redraws them.
function Views({ client }) {
  useClient(client);
  return html`
    <${AccountSettings} client=${client} />
    <${IdentitySettings} client=${client} />
    <${BookmarksPage} client=${client} onConnected=${() => {}} />`;
}

// The native side of a signed-out account until the test signs it in; empty identities and bookmarks.
function nativeSide() {
  let status = AccountStatus.SignedOut;
  const signedIn = () => status === AccountStatus.SignedIn;
  const answers = {
    getMyvlAccountState: () => [status],
    getAccountUsername: () => [signedIn() ? kUsername : ''],
    getAccountEmail: () => [signedIn() ? kEmail : ''],
    getIdentities: () => [0, []],
    getBookmarks: () => [0, { folders: [], bookmarks: [] }],
  };
  const { internal, emit } = fakeInternal((name) => answers[name] && answers[name]());
  return { internal, emit, signIn: () => { status = AccountStatus.SignedIn; } };
}

const rowsIn = (root) => ({
  identities: root.getElementsByClassName('identity'),
  folders: root.getElementsByClassName('bookmark-folder'),
  bookmarks: root.getElementsByClassName('bookmark'),
});
const count = (rows) => rows.identities.length + rows.folders.length + rows.bookmarks.length;

async function ours(data, root, step, look) {
  const native = nativeSide();
  const client = new Client(new Api(native.internal));
  step('mount');
  render(html`<${Views} client=${client} />`, root);
  // Settled: the sign-in form and the empty bookmarks drawn, every load answered.
  while (!root.querySelector('#account-sign-in') || !root.querySelector('.bookmarks-empty')) await painted();
  await painted();
  step('events');
  const rows = rowsIn(root);
  const start = performance.now();
  native.signIn();
  native.emit('onAccountStatusChanged', AccountStatus.SignedIn);
  native.emit('identitiesChangedEvent', data.identities);
  native.emit('bookmarksChangedEvent', data.tree);
  // The views render on their own schedule; wait until every row and the account's e-mail are there.
  const email = () => root.querySelector('#account-email-shown');
  while (count(rows) < kRows || !email() || email().textContent !== kEmail) await nextTask();
  await painted();
  const ms = performance.now() - start;
  const drawn = count(rows);
  if (look) look(root);
  render(null, root);
  return { ms, rows: drawn };
}

// Makes a DOM element straight away: the attribute a view sets, a property where the view sets one (class,
// disabled), a listener for a handler, the children appended as they come (texts as text).
function element(type, props, ...children) {
  const e = document.createElement(type);
  for (const name in props) {
    const value = props[name];
    if (name === 'key') continue;
    if (typeof value === 'function') e.addEventListener(name.slice(2).toLowerCase(), value);
    else if (name === 'class') e.className = value;
    else if (name === 'disabled') e.disabled = value;
    else e.setAttribute(name, value);
  }
  e.append(...children.flat(Infinity));
  return e;
}

async function floor(data, root, look) {
  const start = performance.now();
  root.replaceChildren(...floorRows(element, data.shown, kUsername, kEmail));
  await painted();
  const ms = performance.now() - start;
  const drawn = count(rowsIn(root));
  if (look) look(root);
  root.replaceChildren();
  return { ms, rows: drawn };
}

// Every element (its name and attributes) and every text under `root`, in document order.
function drawnBy(root) {
  const out = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) {
      if (node.data !== '') out.push(node.data);
    } else {
      const attributes = [...node.attributes].map((a) => `${a.name}=${a.value}`).sort();
      out.push(`<${node.localName} ${attributes.join(' ')}>`);
    }
  }
  return out;
}

async function check(data, root) {
  let a = [];
  let b = [];
  await ours(data, root, () => {}, (r) => { a = drawnBy(r); });
  await floor(data, root, (r) => { b = drawnBy(r); });
  const at = a.findIndex((v, i) => v !== b[i]);
  if (at >= 0 || a.length !== b.length) {
    const i = at < 0 ? Math.min(a.length, b.length) : at;
    throw new Error(`ours and the floor differ at ${i} of ${a.length}/${b.length}: ${a.slice(i, i + 2).join(' ')} | ${b.slice(i, i + 2).join(' ')}`);
  }
}

runBench('ui_account', { data: makeAccount, ours, floor, check });
