// One server's tab: the tree with the stream strip below it, the side panel (the chosen client's or channel's
// panel, or the server's information, over the chat, the files or the administration), a poke's notice over it
// and the talk bar. A watched stream takes its height from the tree's column, never from the chat's.
import { useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { html } from './controls.js';
import { ChannelTree, useChannelJoin } from './channel_tree.js';
import { ClientPanel } from './client_panel.js';
import { ChannelPanel } from './channel_panel.js';
import { ServerInfo } from './server_info.js';
import { PokeNotice } from './poke_notice.js';
import { FilesPanel } from './files_panel.js';
import { AdminPanel } from './admin_panel.js';
import { Chat } from './chat.js';
import { TalkBar } from './talk_bar.js';
import { StreamsPanel } from './streams.js';
import { accountNoticeText, failureText } from '../present.js';

// An attempt that did not come up: what failed and how long it waited, and the way to try again as it was, to
// change what was asked, or to close the tab.
function ConnectFailure({ client, session, onEdit }) {
  return html`
    <section class="connect-failure" aria-labelledby="connect-failure-title">
      <h3 id="connect-failure-title" dir="auto">${t('connect.failed', { name: session.title })}</h3>
      <p class="error" role="alert" id="connect-failure-text" dir="auto">${failureText(session, t)}</p>
      <div class="dialog-buttons">
        <button class="primary" id="connect-retry" onClick=${() => client.retry(session.id)}>${t('connect.retry')}</button>
        <button id="connect-edit" onClick=${() => onEdit(session)}>${t('connect.edit')}</button>
        <button onClick=${() => client.disconnect(session.id)}>${t('talk.close')}</button>
      </div>
    </section>`;
}

export function ServerView({ client, session, onEdit, onSettings }) {
  // A client or channel chosen in the tree ({kind: "client" | "channel", id}) and the server's information share
  // the side panel: choosing a row closes the information, and the information leaves nothing chosen, so the
  // channel tools never act on a channel whose panel is not shown.
  const [selected, choose] = useState(null);
  const [info, showInfo] = useState(false);
  const setSelected = (row) => { choose(row); if (row) showInfo(false); };
  const setInfo = (shown) => { showInfo(shown); if (shown) choose(null); };
  const [notice, setNotice] = useState('');
  const [side, setSide] = useState('chat');
  const { join, prompt } = useChannelJoin(client, session, setNotice);
  const channelId = session.ownChannelId;
  const unproven = accountNoticeText(session, t);
  const openPrivate = (clientId) => {
    const key = client.openPrivate(session.id, clientId);
    if (!key) return;
    client.showConversation(session.id, key);
    setSide('chat');
  };
  return html`
    <main class="server" data-connection=${session.id}>
      ${session.failure && session.dead ? html`<${ConnectFailure} client=${client} session=${session} onEdit=${onEdit} />` : html`
      ${unproven && html`<p class="notice account-notice" role="status" id="account-not-proven" dir="auto">${unproven}</p>`}
      <div class="server-body">
        <${PokeNotice} client=${client} session=${session} />
        <div class="server-main">
          <${ChannelTree} client=${client} session=${session} selected=${selected} onSelect=${setSelected}
            onJoin=${join} prompt=${prompt} onStatus=${setNotice} />
          <${StreamsPanel} client=${client} session=${session} onStatus=${setNotice} />
        </div>
        <div class="server-side">
          ${info && html`<${ServerInfo} client=${client} session=${session} onStatus=${setNotice}
            onClose=${() => setInfo(false)} />`}
          ${!info && selected && selected.kind === 'client' && html`<${ClientPanel} client=${client} session=${session}
            clientId=${selected.id} onStatus=${setNotice} onPrivate=${openPrivate} />`}
          ${!info && selected && selected.kind === 'channel' && html`<${ChannelPanel} session=${session}
            channelId=${selected.id} onJoin=${join} />`}
          <div class="side-modes" role="tablist" aria-label=${t('side.label')}>
            <button role="tab" aria-selected=${side === 'chat'} onClick=${() => setSide('chat')}>${t('chat.label')}</button>
            <button role="tab" aria-selected=${side === 'files'} disabled=${channelId === ''}
              onClick=${() => setSide('files')}>${t('files.label')}</button>
            <button role="tab" aria-selected=${side === 'admin'} onClick=${() => setSide('admin')}>${t('admin.label')}</button>
          </div>
          ${side === 'files' && channelId !== ''
            ? html`<${FilesPanel} key=${channelId} client=${client} session=${session} onStatus=${setNotice} />`
            : side === 'admin' ? html`<${AdminPanel} client=${client} session=${session} onStatus=${setNotice} />`
            : html`<${Chat} client=${client} session=${session} onStatus=${setNotice} />`}
        </div>
      </div>`}
      ${notice && html`<p class="error" role="alert" dir="auto">${notice}</p>`}
      <${TalkBar} client=${client} session=${session} infoShown=${info} onInfo=${() => setInfo(!info)}
        onStatus=${setNotice} onSettings=${onSettings} />
    </main>`;
}
