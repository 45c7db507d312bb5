// The settings page: the account, the chat homebase, language, text size, log level, sound, identities and
// hotkeys, and the warning that no keyring keeps the secret of the stored settings.
import { useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { html } from './controls.js';
import { kTextSizes } from '../client.js';
import { SoundSettings } from './sound_settings.js';
import { IdentitySettings } from './identity_settings.js';
import { HotkeySettings } from './hotkey_settings.js';
import { UpdateSettings } from './update.js';
import { AccountSettings } from './account.js';
import { RecordsKeyFileNotice } from './keyring_notice.js';
import { HomebaseSettings } from './homebase_settings.js';

const kLogLevels = ['trace', 'debug', 'info', 'warning', 'error', 'critical', 'off'];

export function Settings({ client }) {
  const [notice, setNotice] = useState('');
  // The client loads the language's texts (English when its file does not load).
  const chooseLanguage = (code) => client.setLanguage(code);
  return html`
    <main class="settings" aria-labelledby="settings-title">
      <h2 id="settings-title">${t('settings.title')}</h2>
      <div class="settings-columns">
        <div class="settings-column">
          <${AccountSettings} client=${client} />
          <${HomebaseSettings} client=${client} />
          <label class="field" for="settings-language"><span>${t('settings.language')}</span>
            <select id="settings-language" value=${client.language} onChange=${(e) => chooseLanguage(e.currentTarget.value)}>
              <option value="">${t('settings.systemLanguage')}</option>
              ${client.languages.map((l) => html`<option value=${l.key}>${l.title}</option>`)}
            </select>
          </label>
          <label class="field" for="settings-text-size"><span>${t('settings.textSize')}</span>
            <select id="settings-text-size" value=${client.textSize} aria-describedby="settings-text-size-hint"
              onChange=${(e) => client.setTextSize(Number(e.currentTarget.value))}>
              ${kTextSizes.map((size) => html`<option value=${size}>${t('settings.textSizePercent', { size })}</option>`)}
            </select>
            <span class="hint" id="settings-text-size-hint">${t('settings.textSizeHint')}</span>
          </label>
          <label class="field" for="settings-log-level"><span>${t('settings.logLevel')}</span>
            <select id="settings-log-level" value=${client.logLevel ?? ''} disabled=${client.logLevel === null}
              onChange=${(e) => client.setLogLevel(Number(e.currentTarget.value))}>
              ${kLogLevels.map((name, level) => html`<option value=${level}>${t(`settings.log.${name}`)}</option>`)}
            </select>
          </label>
          <${SoundSettings} client=${client} onStatus=${setNotice} />
          ${notice && html`<p class="error" role="alert" dir="auto">${notice}</p>`}
        </div>
        <div class="settings-column">
          <${IdentitySettings} client=${client} />
          <${HotkeySettings} client=${client} />
          <${UpdateSettings} client=${client} />
          <${RecordsKeyFileNotice} client=${client} />
        </div>
      </div>
    </main>`;
}
