// The talk bar of a server tab: the own talking mark and level, the mutes, the talk mode and the status.
import { t } from '../i18n.js';
import { Status } from '../client.js';
import { html, Meter, useMeter } from './controls.js';

export function statusText(session) {
  switch (session.status) {
    case Status.Disconnected: return session.error || t('status.disconnected');
    case Status.Connecting: return t('status.connecting');
    case Status.Connected: return t('status.connected');
    case Status.Establishing: return t('status.establishing');
    default: return '';
  }
}

export function TalkBar({ client, session, onStatus }) {
  useMeter(client);
  const own = session.ownClient;
  const p = own ? own.properties : {};
  const voiceActivation = !session.pushToTalk;
  const toggle = (key) => async () => onStatus(await client.setSelf(session.id, { [key]: !Number(p[key]) }));
  return html`
    <footer class="talkbar" aria-label=${t('talk.label')}>
      <span class=${`own-talk${own && own.talking ? ' talking' : ''}`} role="status"
        aria-label=${own && own.talking ? t('flag.talking') : t('talk.silent')}></span>
      <${Meter} level=${client.level} id="talk-meter" />
      <button aria-pressed=${Boolean(Number(p.inputMuted))} onClick=${toggle('inputMuted')}>${t('talk.mute')}</button>
      <button aria-pressed=${Boolean(Number(p.outputMuted))} onClick=${toggle('outputMuted')}>${t('talk.deafen')}</button>
      <button aria-pressed=${voiceActivation} onClick=${async () =>
        onStatus(await client.setPushToTalk(session.id, voiceActivation))}>
        ${voiceActivation ? t('talk.voiceActivation') : t('talk.pushToTalk')}</button>
      ${session.whisperTo.length > 0 && html`
        <button aria-pressed="true" onClick=${async () => onStatus(await client.setWhisperTo(session.id, []))}>
          ${t('talk.whispering', { count: session.whisperTo.length })}</button>`}
      <span class="talk-status" role="status" dir="auto">${statusText(session)}</span>
      <button class="danger" onClick=${() => client.disconnect(session.id)}>
        ${session.status === Status.Disconnected ? t('talk.close') : t('talk.disconnect')}</button>
    </footer>`;
}
