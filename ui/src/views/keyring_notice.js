// The one notice that no unlocked keyring was found: the channel passwords entered last only this session,
// and those saved before stay as they are. Shown once, above every tab, until dismissed.
import { t } from '../i18n.js';
import { html } from './controls.js';

export function KeyringNotice({ client }) {
  if (client.keyringNotice !== 'shown') return null;
  return html`
    <div class="keyring-notice" role="status" id="keyring-notice">
      <p>${t('keyring.sessionOnly')}</p>
      <button id="keyring-dismiss" onClick=${() => client.dismissKeyringNotice()}>${t('keyring.dismiss')}</button>
    </div>`;
}
