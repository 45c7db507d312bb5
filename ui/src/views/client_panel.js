// The panel of a client chosen in the tree: its avatar, name and away message, its details, and what the person
// can do to it (a private chat, a poke with a text, whispering, a local mute, its volume in dB).
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { ServerTree } from '../tree.js';
import { decibelText } from '../present.js';
import { html, TextForm } from './controls.js';
import { ClientBadges, PanelAvatar } from './avatar.js';

// The rows of a client's details the server filled: a row it never filled is left out rather than shown as "-".
export function detailRows(details) {
  const rows = [];
  if (details.version) rows.push(['client.version', details.version]);
  if (details.platform) rows.push(['client.platform', details.platform]);
  if (details.ping !== null) rows.push(['client.ping', `${Math.round(details.ping)} ms`]);
  if (details.loss !== null) rows.push(['client.loss', `${(details.loss * 100).toFixed(1)} %`]);
  return rows;
}

export function ClientPanel({ client, session, clientId, onStatus, onPrivate }) {
  const other = session.tree.clients.get(clientId);
  const [volume, setVolume] = useState(0);
  const [muted, setMuted] = useState(false);
  const [details, setDetails] = useState(null);
  const [poking, setPoking] = useState(false);
  // Set once the person moves the slider: the stored volume asked for when the panel opened can be answered
  // after that (with the value of the first step, as the setting is applied at once and the query later), and
  // must not move the slider back under the person's hand.
  const volumeChosen = useRef(false);
  // Likewise the mute: the client's state as the panel opened, unless the person pressed the button since.
  const muteChosen = useRef(false);
  useEffect(() => {
    let current = true;
    volumeChosen.current = false;
    muteChosen.current = false;
    setMuted(false);
    setDetails(null);
    setPoking(false);
    client.clientDetails(session.id, clientId).then((d) => {
      if (!current) return;
      setDetails(d);
      if (!muteChosen.current) setMuted(d.muted === true);
    }).catch(() => {});
    client.clientVolume(session.id, clientId).then((v) => {
      if (current && !volumeChosen.current) setVolume(v);
    }).catch(() => {});
    return () => { current = false; };
  }, [clientId]);
  const chooseVolume = (e) => {
    volumeChosen.current = true;
    const v = Number(e.currentTarget.value);
    setVolume(v);
    return v;
  };
  if (!other) return null;
  const own = other.id === session.ownId;
  const whispering = session.whisperTo.includes(other.id);
  const name = ServerTree.clientName(other);
  const away = Number(other.properties.away) ? String(other.properties.awayMessage ?? '') : null;
  return html`
    <section class="client-panel" aria-label=${t('client.label')}>
      <div class="client-head">
        <${PanelAvatar} client=${client} session=${session} other=${other} />
        <h3 dir="auto">${name}</h3>
        <${ClientBadges} client=${client} session=${session} other=${other} className="client-badges" />
      </div>
      ${away !== null && html`<p class="client-away" id="client-away" dir="auto">
        ${away === '' ? t('client.away') : t('client.awayWith', { message: away })}</p>`}
      ${details && detailRows(details).length > 0 && html`
        <dl class="client-details">
          ${detailRows(details).map(([label, value]) => html`<dt>${t(label)}</dt><dd dir="auto">${value}</dd>`)}
        </dl>`}
      ${!own && html`
        <div class="client-actions">
          <button onClick=${() => onPrivate(other.id)}>${t('client.privateChat')}</button>
          <button aria-expanded=${poking} onClick=${() => setPoking(!poking)}>${t('client.poke')}</button>
          <button aria-pressed=${whispering} onClick=${async () => onStatus(await client.setWhisperTo(session.id,
            whispering ? session.whisperTo.filter((id) => id !== other.id) : [...session.whisperTo, other.id]))}>
            ${t('client.whisper')}</button>
          <button aria-pressed=${muted} onClick=${async () => { const m = !muted; muteChosen.current = true; setMuted(m);
            onStatus(await client.setClientMuted(session.id, other.id, m)); }}>${t('client.localMute')}</button>
          <label for="client-volume">${t('client.volume')}</label>
          <input id="client-volume" type="range" min="-40" max="20" step="1" value=${volume}
            aria-valuetext=${decibelText(volume)}
            onInput=${chooseVolume}
            onChange=${(e) => client.setClientVolume(session.id, other.id, chooseVolume(e))} />
          <output class="volume-value" for="client-volume" id="client-volume-value">${decibelText(volume)}</output>
        </div>
        ${poking && html`<${TextForm} id="poke-text" className="poke-form" label=${t('client.pokeText', { name })}
          submit=${t('client.pokeSend')} maxLength="100" onCancel=${() => setPoking(false)}
          onSubmit=${async (text) => { setPoking(false); onStatus(await client.poke(session.id, other.id, text)); }} />`}`}
    </section>`;
}
