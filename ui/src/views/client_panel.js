// The panel of a client chosen in the tree: its details and what the person can do to it.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { ServerTree } from '../tree.js';
import { html } from './controls.js';

export function ClientPanel({ client, session, clientId, onStatus, onPrivate }) {
  const other = session.tree.clients.get(clientId);
  const [volume, setVolume] = useState(0);
  const [muted, setMuted] = useState(false);
  const [details, setDetails] = useState(null);
  useEffect(() => {
    let current = true;
    setDetails(null);
    client.clientDetails(session.id, clientId).then((d) => { if (current) setDetails(d); }).catch(() => {});
    return () => { current = false; };
  }, [clientId]);
  if (!other) return null;
  const own = other.id === session.ownId;
  const whispering = session.whisperTo.includes(other.id);
  return html`
    <section class="client-panel" aria-label=${t('client.label')}>
      <h3 dir="auto">${ServerTree.clientName(other)}</h3>
      ${details && html`
        <dl class="client-details">
          <dt>${t('client.version')}</dt><dd dir="auto">${details.version || '-'}</dd>
          <dt>${t('client.platform')}</dt><dd dir="auto">${details.platform || '-'}</dd>
          <dt>${t('client.ping')}</dt><dd>${details.ping === null ? '-' : `${Math.round(details.ping)} ms`}</dd>
          <dt>${t('client.loss')}</dt><dd>${details.loss === null ? '-' : `${(details.loss * 100).toFixed(1)} %`}</dd>
        </dl>`}
      ${!own && html`
        <div class="client-actions">
          <button onClick=${() => onPrivate(other.id)}>${t('client.privateChat')}</button>
          <button onClick=${async () => onStatus(await client.poke(session.id, other.id, ''))}>${t('client.poke')}</button>
          <button aria-pressed=${whispering} onClick=${async () => onStatus(await client.setWhisperTo(session.id,
            whispering ? session.whisperTo.filter((id) => id !== other.id) : [...session.whisperTo, other.id]))}>
            ${t('client.whisper')}</button>
          <button aria-pressed=${muted} onClick=${async () => { const m = !muted; setMuted(m);
            onStatus(await client.setClientMuted(session.id, other.id, m)); }}>${t('client.localMute')}</button>
          <label for="client-volume">${t('client.volume')}</label>
          <input id="client-volume" type="range" min="-40" max="20" step="1" value=${volume}
            onChange=${(e) => { const v = Number(e.currentTarget.value); setVolume(v);
              client.setClientVolume(session.id, other.id, v); }} />
        </div>`}
    </section>`;
}
