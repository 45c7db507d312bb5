// The talk bar of a server tab: the own talking mark and level meter, the two mutes, the talk mode (voice
// activation, push to talk or continuous transmission), away with its message, whispering, the connection's
// status (a lost connection's next attempt, a server that stopped answering), the server's information and
// the way out, which asks first while it would cut the connection's transfers (the question of ends.js).
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { Status, TalkMode } from '../client.js';
import { statusLine } from '../present.js';
import { html, Icon, Meter, TextForm, useMeter, useNow } from './controls.js';

export function TalkBar({ client, session, infoShown, onInfo, onStatus, onSettings }) {
  useMeter(client);
  // Push to talk without a key keeps the microphone shut for good: the bar says where a key is recorded.
  useEffect(() => { if (session.pushToTalk) client.loadTalkKey().catch(() => {}); }, [session.pushToTalk]);
  const [awayForm, setAwayForm] = useState(false);
  const now = useNow(500, session.reconnect !== null);
  const own = session.ownClient;
  const p = own ? own.properties : {};
  const away = Boolean(Number(p.away));
  // A mute pressed while the connection is away is the one it comes back with.
  const toggle = (key) => async () => onStatus(await client.setMuted(session.id, key, !client.muted(session, key)));
  const status = statusLine(session, now, t);
  const down = session.status === Status.Disconnected && !session.reconnect;
  return html`
    ${awayForm && html`<${TextForm} id="away-message" className="away-form" label=${t('talk.awayMessage')}
      submit=${t('talk.setAway')} maxLength="80" onCancel=${() => setAwayForm(false)}
      onSubmit=${async (message) => { setAwayForm(false); onStatus(await client.setAway(session.id, true, message)); }} />`}
    <div class="talkbar-room"><footer class="talkbar" aria-label=${t('talk.label')}>
      <span class=${`own-talk${own && own.talking ? ' talking' : ''}`} role="status"
        aria-label=${own && own.talking ? t('flag.talking') : t('talk.silent')}><${Icon} name=${own && own.talking ? 'client-talking' : 'client'} /></span>
      <${Meter} level=${client.level} id="talk-meter" />
      <button class="icon-button" aria-pressed=${client.muted(session, 'inputMuted')} aria-label=${t('talk.mute')}
        title=${t('talk.mute')} onClick=${toggle('inputMuted')}>
        <${Icon} name="mic-muted" /><span class="talk-label">${t('talk.mute')}</span></button>
      <button class="icon-button" aria-pressed=${client.muted(session, 'outputMuted')} aria-label=${t('talk.deafen')}
        title=${t('talk.deafen')} onClick=${toggle('outputMuted')}>
        <${Icon} name="sound-muted" /><span class="talk-label">${t('talk.deafen')}</span></button>
      <label class="visually-hidden" for="talk-mode">${t('talk.mode')}</label>
      <select id="talk-mode" value=${session.talkMode}
        onChange=${async (e) => onStatus(await client.setTalkMode(session.id, e.currentTarget.value))}>
        <option value=${TalkMode.Voice}>${t('talk.voiceActivation')}</option>
        <option value=${TalkMode.PushToTalk}>${t('talk.pushToTalk')}</option>
        <option value=${TalkMode.Continuous}>${t('talk.continuous')}</option>
      </select>
      <button class="icon-button" aria-pressed=${away} disabled=${!own} aria-label=${away ? t('talk.back') : t('talk.away')}
        title=${away ? t('talk.back') : t('talk.away')} onClick=${async () => {
        if (away) onStatus(await client.setAway(session.id, false)); else setAwayForm(!awayForm);
      }}><${Icon} name="away" /><span class="talk-label">${away ? t('talk.back') : t('talk.away')}</span></button>
      ${away && html`<span class="away-status" id="away-status" dir="auto">${p.awayMessage
        ? t('talk.awayWith', { message: p.awayMessage }) : t('flag.away')}</span>`}
      ${session.noMicrophone && html`
        <span class="talk-hint" role="status" id="talk-no-microphone" title=${t('talk.noMicrophone')}>${t('talk.noMicrophone')}</span>`}
      ${client.hotkeysAway && html`
        <span class="talk-hint warning" role="status" id="talk-no-hotkeys" title=${t('talk.noHotkeys')}>${t('talk.noHotkeys')}</span>`}
      ${session.pushToTalk && client.talkKeyBound === false && html`
        <span class="talk-hint" role="status" id="talk-key-hint" title=${t('talk.noTalkKey')}>${t('talk.noTalkKey')}</span>
        <button class="link" id="talk-key-settings" onClick=${onSettings}>${t('talk.recordTalkKey')}</button>`}
      ${session.whisperTo.length > 0 && html`
        <button aria-pressed="true" onClick=${async () => onStatus(await client.setWhisperTo(session.id, []))}>
          ${t('talk.whispering', { count: session.whisperTo.length })}</button>`}
      <span class=${`talk-status${session.notAnswering || session.reconnect ? ' warning' : ''}`} role="status"
        dir="auto" title=${status}>${status}</span>
      <button aria-pressed=${infoShown} onClick=${onInfo}>${t('talk.serverInfo')}</button>
      <button class="danger" onClick=${() => client.requestDisconnect(session.id)}>
        ${down || session.reconnect ? t('talk.close') : t('talk.disconnect')}</button>
    </footer></div>`;
}
