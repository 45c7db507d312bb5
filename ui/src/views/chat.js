// The chat of a server tab: its log and the line to write in.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { Target } from '../client.js';
import { ServerTree } from '../tree.js';
import { parseBBCode } from '../bbcode.js';
import { html, formatted } from './controls.js';

const kModeNames = { 1: 'chat.private', 2: 'chat.channel', 3: 'chat.server', 4: 'chat.poke' };

export function Chat({ client, session, privateWith, onStatus }) {
  const [mode, setMode] = useState(Target.Channel);
  const [text, setText] = useState('');
  const log = useRef(null);
  useEffect(() => { if (log.current) log.current.scrollTop = log.current.scrollHeight; });
  const target = mode === Target.Private ? privateWith : 0;
  const send = async (event) => {
    event.preventDefault();
    const value = text;
    if (value === '') return;
    setText('');
    onStatus(await client.sendText(session.id, mode, value, target));
  };
  const typing = [...session.typing].map((id) => session.tree.clients.get(id)).filter(Boolean);
  return html`
    <section class="chat" aria-label=${t('chat.label')}>
      <div class="chat-modes" role="tablist">
        ${[Target.Channel, Target.Server, Target.Private].map((m) => html`
          <button role="tab" aria-selected=${mode === m} disabled=${m === Target.Private && !privateWith}
            onClick=${() => setMode(m)}>${t(kModeNames[m])}</button>`)}
      </div>
      <ol class="chat-log" ref=${log} aria-live="polite" id="chat-log">
        ${session.chat.map((entry, i) => html`
          <li key=${i} class=${`chat-entry mode-${entry.mode}${entry.system ? ' system' : ''}`}>
            <span class="chat-kind">${t(kModeNames[entry.mode] || 'chat.server')}</span>
            <bdi class="chat-from">${entry.from}</bdi>
            <span class="chat-text" dir="auto">${formatted(parseBBCode(entry.text))}</span>
          </li>`)}
      </ol>
      ${typing.length > 0 && html`<p class="typing">${t('chat.typing', { name: ServerTree.clientName(typing[0]) })}</p>`}
      <form class="chat-input" onSubmit=${send}>
        <label class="visually-hidden" for="chat-text">${t('chat.message')}</label>
        <input id="chat-text" value=${text} placeholder=${t('chat.message')} autocomplete="off"
          onInput=${(e) => { setText(e.currentTarget.value);
            if (mode === Target.Private && target) client.composing(session.id, target); }} />
        <button type="submit" class="primary">${t('chat.send')}</button>
      </form>
    </section>`;
}
