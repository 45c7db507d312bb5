// The notices that no unlocked keyring was found. The channel passwords entered last only this session, and
// those saved before stay as they are: shown once, above every tab, until dismissed. The settings records'
// secret is kept in a key file: the settings page says so for as long as it is.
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

// Choices the page keeps on the native side (recent servers, nickname, talk mode, devices, the connections to
// restore) that it did not keep, also when tried again: they last only until the client closes.
export function BlobsNotSavedNotice({ client }) {
  if (client.blobsNotSaved.size === 0 || client.blobNoticeDismissed) return null;
  return html`
    <div class="keyring-notice" role="alert" id="blobs-not-saved">
      <p>${t('settings.notSaved')}</p>
      <button id="blobs-not-saved-dismiss" onClick=${() => client.dismissBlobNotice()}>${t('keyring.dismiss')}</button>
    </div>`;
}

export function RecordsKeyFileNotice({ client }) {
  if (!client.recordsInKeyFile) return null;
  return html`<p class="notice records-key-file" role="status" id="settings-records-key-file">${t('settings.recordsKeyFile')}</p>`;
}
