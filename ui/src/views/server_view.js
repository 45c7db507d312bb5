// One server's tab: the tree, the side panel (chat, files or administration) and the talk bar.
import { useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { html } from './controls.js';
import { ChannelTree } from './channel_tree.js';
import { ClientPanel } from './client_panel.js';
import { FilesPanel } from './files_panel.js';
import { AdminPanel } from './admin_panel.js';
import { Chat } from './chat.js';
import { TalkBar } from './talk_bar.js';

export function ServerView({ client, session }) {
  const [selected, setSelected] = useState(0);
  const [privateWith, setPrivateWith] = useState(0);
  const [notice, setNotice] = useState('');
  const [side, setSide] = useState('chat');
  const channelId = session.ownChannelId;
  return html`
    <main class="server" data-connection=${session.id}>
      <div class="server-body">
        <${ChannelTree} client=${client} session=${session} onSelectClient=${setSelected} onStatus=${setNotice} />
        <div class="server-side">
          ${selected !== 0 && html`<${ClientPanel} client=${client} session=${session} clientId=${selected}
            onStatus=${setNotice} onPrivate=${setPrivateWith} />`}
          <div class="side-modes" role="tablist" aria-label=${t('side.label')}>
            <button role="tab" aria-selected=${side === 'chat'} onClick=${() => setSide('chat')}>${t('chat.label')}</button>
            <button role="tab" aria-selected=${side === 'files'} disabled=${channelId === ''}
              onClick=${() => setSide('files')}>${t('files.label')}</button>
            <button role="tab" aria-selected=${side === 'admin'} onClick=${() => setSide('admin')}>${t('admin.label')}</button>
          </div>
          ${side === 'files' && channelId !== ''
            ? html`<${FilesPanel} key=${channelId} client=${client} session=${session} onStatus=${setNotice} />`
            : side === 'admin' ? html`<${AdminPanel} client=${client} session=${session} onStatus=${setNotice} />`
            : html`<${Chat} client=${client} session=${session} privateWith=${privateWith} onStatus=${setNotice} />`}
        </div>
      </div>
      ${notice && html`<p class="error" role="alert" dir="auto">${notice}</p>`}
      <${TalkBar} client=${client} session=${session} onStatus=${setNotice} />
    </main>`;
}
