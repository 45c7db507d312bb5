// The settings' hotkeys: the keys of push to talk and the two mutes, recorded as the person presses them.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { Hotkeys, kHotkeyActions } from '../hotkeys.js';
import { html, useClient } from './controls.js';

export function HotkeySettings({ client }) {
  const [hotkeys] = useState(() => new Hotkeys(client.api, (code) => client.errorText(code), t));
  useClient(hotkeys);
  const [notice, setNotice] = useState('');
  useEffect(() => {
    hotkeys.load().then(setNotice);
    return () => hotkeys.dispose();
  }, [hotkeys]);
  const shownError = notice || hotkeys.lastError;
  return html`
    <section aria-labelledby="settings-hotkeys">
      <h3 id="settings-hotkeys">${t('hotkey.title')}</h3>
      <ul class="hotkeys">${kHotkeyActions.map((a) => {
        const recording = hotkeys.recording && hotkeys.recording.action === a.id;
        const keys = recording ? hotkeys.recording.keys : (hotkeys.bound.get(a.id) || []);
        const name = t(a.label);
        return html`
          <li key=${a.id} class="hotkey">
            <span>${name}</span>
            <kbd class="hotkey-keys" id=${`hotkey-${a.id}`}>${keys.length > 0 ? keys.map((k) => k.display_name).join(' + ')
              : recording ? t('hotkey.pressKeys') : t('hotkey.none')}</kbd>
            <button aria-label=${t('hotkey.recordNamed', { name })} aria-pressed=${Boolean(recording)}
              onClick=${async () => (recording ? hotkeys.cancelRecording() : setNotice(await hotkeys.record(a.id)))}>
              ${recording ? t('common.cancel') : t('hotkey.record')}</button>
            ${hotkeys.bound.has(a.id) && html`
              <button aria-label=${t('hotkey.clearNamed', { name })}
                onClick=${async () => setNotice(await hotkeys.bind(a.id, []))}>${t('hotkey.clear')}</button>`}
          </li>`;
      })}</ul>
      ${shownError && html`<p class="error" role="alert" dir="auto">${shownError}</p>`}
    </section>`;
}
