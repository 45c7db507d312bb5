// The window's content: the title bar, the tabs, the keyring, account and sync notices and the view of the chosen
// tab (the start page, a server's tab, the bookmarks or the settings), with the connect dialog over it. Each
// view is a module of views/; every text from a server is rendered as text (never as markup).
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { t } from './i18n.js';
import { html, callWindow, useClient } from './views/controls.js';
import { TitleBar } from './views/title_bar.js';
import { Tabs, kHome, kSettings, kBookmarks } from './views/tabs.js';
import { StartPage } from './views/start_page.js';
import { ConnectDialog } from './views/connect_dialog.js';
import { BlobsNotSavedNotice, KeyringNotice } from './views/keyring_notice.js';
import { AccountNotice } from './views/account.js';
import { SyncNotices } from './views/sync_notices.js';
import { ServerView } from './views/server_view.js';
import { Settings } from './views/settings_page.js';
import { BookmarksPage } from './views/bookmarks.js';
import { useWindowKeys } from './views/window_keys.js';
import { useWatchNotices } from './views/attention.js';

// The connect dialog's values for a tab whose attempt did not come up: what it asked, into the same tab.
function editOf(session) {
  const s = session.settings || {};
  return { target: session.target, nickname: s.nickname || '', serverPassword: s.server_password || '',
    channel: s.default_channel || '', channelPassword: s.default_channel_password || '', identity: s.identity || '',
    tab: session.id };
}

function App({ client }) {
  useClient(client);
  const [active, setActive] = useState(kHome);
  const [dialog, setDialog] = useState(null);   // null, or {initial, fromLink}
  const session = client.sessions.get(active) || null;
  useWindowKeys(client, active, setActive);
  useWatchNotices(client);
  // The microphone goes with the server tab shown.
  useEffect(() => { client.showTab(active); }, [active]);
  // The shown server tab closed: the tab that takes the microphone is shown (the start page when none is left),
  // so that no voice goes to a tab the window does not show.
  const closed = typeof active === 'number' && active > 0 && !session;
  useEffect(() => { if (closed) setActive(client.tabAfterClose() || kHome); });
  useEffect(() => {
    if (client.linkRequest && !dialog) setDialog({ initial: client.takeLinkRequest(), fromLink: true });
    // A page loaded again while its connections run shows the first of them, as it was.
    if (client.shownAgain > 0 && active === kHome) {
      const id = client.takeShownAgain();
      if (id) setActive(id);
    }
  });
  const view = dialog ? t('connect.title') : session ? session.title : active === kSettings ? t('settings.title')
    : active === kBookmarks ? t('bookmarks.title') : '';
  const page = session || active === kSettings || active === kBookmarks ? active : kHome;
  const title = view ? `${view} - Velmora` : 'Velmora';
  useEffect(() => {
    if (document.title === title) return;
    document.title = title;
    callWindow('setTitle', title);
  }, [title]);
  return html`
    <div class="app">
      <${TitleBar} title=${title} client=${client} />
      <${Tabs} client=${client} active=${page} onSelect=${setActive}
        onConnect=${() => setDialog({})} />
      <${KeyringNotice} client=${client} />
      <${BlobsNotSavedNotice} client=${client} />
      <${AccountNotice} client=${client} />
      <${SyncNotices} client=${client} />
      ${session ? html`<${ServerView} key=${session.id} client=${client} session=${session}
          onEdit=${(s) => setDialog({ initial: editOf(s) })} onSettings=${() => setActive(kSettings)} />`
        : active === kSettings ? html`<${Settings} client=${client} />`
        : active === kBookmarks ? html`<${BookmarksPage} client=${client} onConnected=${setActive} />`
        : html`<${StartPage} client=${client} onConnect=${() => setDialog({})}
          onRecent=${(r) => setDialog({ initial: { target: r } })} />`}
      ${dialog && html`<${ConnectDialog} client=${client} initial=${dialog.initial} fromLink=${dialog.fromLink === true}
        onClose=${() => setDialog(null)} onConnected=${(id) => { setDialog(null); setActive(id); }} />`}
    </div>`;
}

export function mount(client, root) {
  render(html`<${App} client=${client} />`, root);
}

export function unmount(root) {
  render(null, root);
}
