// The connect dialog: address, nickname, identity and passwords; a client link fills it and focuses Cancel.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { checkAddress, formatAddress } from '../address.js';
import { html, Field } from './controls.js';
import { identityTag } from './identity_settings.js';

// The dialog's first field values: what a link or a failed attempt (`initial`) brings, over empty fields; a
// link without a nickname keeps the one the person uses.
export function initialForm(client, initial) {
  const { target, tab, ...values } = initial || {};
  return { serverPassword: '', channel: '', channelPassword: '', identity: '', ...values,
    address: target ? formatAddress(target) : '', nickname: (initial && initial.nickname) || client.nickname };
}

// The text that says what is wrong with the address field, '' when it names a server.
export function addressError(text) {
  const { problem } = checkAddress(text);
  return problem === 'port' ? t('connect.badPort') : problem ? t('connect.badAddress') : '';
}

// The nickname a connection takes when the field is left empty: the person's saved one (it may arrive after the
// dialog opened), else the chosen identity's, which the native side falls back to; empty before the first
// identity exists (it is made with the first connection).
export function nicknameFallback(client, identityUuid) {
  if (client.nickname) return client.nickname;
  const identity = client.identities.find((i) => (identityUuid ? i.uuid === identityUuid : i.isDefault));
  return identity ? identity.nickname : '';
}

// Where the dialog's focus starts: a server the person chose (a recent one, a failed attempt to edit) on Connect,
// so one key confirms it; a link from another program (handed to the running program, or on the command line of
// one the link handler started) on Cancel: any local process or web page can send one, and an Enter or Space
// the person meant for another program must not connect them to its server. An empty dialog on the address.
export function initialFocus(initial, fromLink) {
  if (fromLink) return 'connect-cancel';
  return initial && initial.target ? 'connect-submit' : 'connect-address';
}

export function ConnectDialog({ client, initial, fromLink = false, onClose, onConnected }) {
  const [form, setForm] = useState(initialForm(client, initial));
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    document.getElementById(initialFocus(initial, fromLink))?.focus();
  }, []);
  const set = (key) => (value) => setForm({ ...form, [key]: value });
  const submit = async (event) => {
    event.preventDefault();
    const { target } = checkAddress(form.address);
    if (!target) {
      setError(addressError(form.address));
      return;
    }
    setBusy(true);
    setError('');
    try {
      const session = await client.connect({ target, nickname: form.nickname.trim() || client.nickname,
        serverPassword: form.serverPassword, channel: form.channel, channelPassword: form.channelPassword,
        identity: form.identity, tab: (initial && initial.tab) || 0 });
      onConnected(session.id);
    } catch (e) {
      setError(e && e.message ? e.message : String(e));
      setBusy(false);
    }
  };
  const keys = (event) => { if (event.key === 'Escape') onClose(); };
  return html`
    <div class="overlay" onKeyDown=${keys}>
      <form class="dialog" role="dialog" aria-modal="true" aria-labelledby="connect-title" id="connect-dialog"
        onSubmit=${submit}>
        <h2 id="connect-title">${t('connect.title')}</h2>
        <${Field} id="connect-address" label=${t('connect.address')} value=${form.address}
          onInput=${set('address')} />
        <${Field} id="connect-nickname" label=${t('connect.nickname')} value=${form.nickname}
          placeholder=${nicknameFallback(client, form.identity) || t('connect.nicknameHint')} onInput=${set('nickname')} />
        ${client.identities.length > 0 && html`
          <label class="field" for="connect-identity"><span>${t('connect.identity')}</span>
            <select id="connect-identity" value=${form.identity} onChange=${(e) => set('identity')(e.currentTarget.value)}>
              <option value="">${t('connect.defaultIdentity')}</option>
              ${client.identities.map((i) => html`<option value=${i.uuid}>${i.name || i.uuid}${identityTag(i, client.identities)
                ? ` (${t('identity.uniqueId', { id: identityTag(i, client.identities) })})` : ''}</option>`)}
            </select>
          </label>`}
        <${Field} id="connect-server-password" label=${t('connect.serverPassword')} type="password"
          value=${form.serverPassword} onInput=${set('serverPassword')} />
        <${Field} id="connect-channel" label=${t('connect.channel')} value=${form.channel}
          onInput=${set('channel')} />
        <${Field} id="connect-channel-password" label=${t('connect.channelPassword')} type="password"
          value=${form.channelPassword} onInput=${set('channelPassword')} />
        ${error && html`<p class="error" role="alert" id="connect-error" dir="auto">${error}</p>`}
        ${busy && html`<p class="progress" role="status">${t('status.connecting')}</p>`}
        <div class="dialog-buttons">
          <button type="button" id="connect-cancel" onClick=${onClose}>${t('common.cancel')}</button>
          <button type="submit" class="primary" id="connect-submit" disabled=${busy}>${t('connect.submit')}</button>
        </div>
      </form>
    </div>`;
}
