// The settings' update section: the phase (or "Update ready"), "Check now" ("Try again" while the patch program's
// failure is shown: the check prepares that update again) and, once an update is prepared, "Restart to update";
// below them the published version, the last check, the channel and the server. The lines that come with a
// check's answer stand below the buttons, so that a button does not move away under a click as the answer comes.
import { h } from 'preact';
import htm from 'htm';
import { t } from '../i18n.js';
import { useModel } from './controls.js';
import { closeAfterGoodbyes } from './title_bar.js';
import { Updates, kUpdateChannels, lastSuccessText, publishedVersion, statusReason, updateStatus } from '../updates.js';

const html = htm.bind(h);
const models = new WeakMap();   // one model per page API, however often the section is shown

function updatesOf(client) {
  let model = models.get(client.api);
  if (!model) {
    // The person asked for the restart: the connections say goodbye, and the window closes without asking.
    model = new Updates(client.api, () => closeAfterGoodbyes(client), client.ends);
    models.set(client.api, model);
  }
  return model;
}

export function UpdateSettings({ client }) {
  const updates = updatesOf(client);
  useModel(updates);
  const state = updates.state;
  const status = updateStatus(state, updates.checking);
  const version = publishedVersion(state);
  const channel = state ? state.channel : '';
  const channels = channel && !kUpdateChannels.includes(channel) ? [...kUpdateChannels, channel] : kUpdateChannels;
  const off = !state || state.phase === 'disabled' || state.configured === false;
  const lastSuccess = lastSuccessText(state);
  const failed = status === 'failed' || status === 'unchecked';
  return html`
    <section aria-labelledby="settings-updates">
      <h3 id="settings-updates">${t('update.title')}</h3>
      ${state && html`<p class=${statusReason(state, status) ? 'update-phase error' : 'update-phase'}
        role="status" dir="auto">
        ${t(`update.status.${status}`, { reason: statusReason(state, status) })}</p>`}
      <div class="update-actions">
        <button id="settings-update-check" disabled=${off || updates.checking}
          onClick=${() => updates.checkNow().catch(() => {})}>
          ${t(status === 'installFailed' ? 'update.tryAgain' : 'update.checkNow')}</button>
        ${state && state.update_ready && html`
          <button id="settings-update-restart" class="primary" disabled=${updates.restarting}
            onClick=${() => updates.restart().catch(() => {})}>${t('update.restart')}</button>`}
      </div>
      ${state && failed && html`<p class="muted">${lastSuccess ? t('update.lastSuccess', { time: lastSuccess })
        : t('update.neverSucceeded')}</p>`}
      ${state && (status === 'idle' || status === 'updateFailed') && lastSuccess
        && html`<p class="muted">${t('update.lastChecked', { time: lastSuccess })}</p>`}
      ${version && html`<p class="muted" dir="auto">${t('update.available', { version })}</p>`}
      <label class="field" for="settings-update-channel"><span>${t('update.channel')}</span>
        <select id="settings-update-channel" value=${channel} disabled=${off}
          onChange=${(e) => updates.setChannel(e.currentTarget.value).catch(() => {})}>
          ${channels.map((c) => html`<option value=${c}>${c}</option>`)}
        </select>
      </label>
      ${updates.channelNotKept && html`<p class="error" role="alert" id="settings-update-channel-not-kept">
        ${t('update.channelNotKept')}</p>`}
      ${state && state.server && html`<p class="muted" dir="auto">${t('update.server', { server: state.server })}</p>`}
      ${updates.handOffFailed && html`<p class="error" role="alert">${t('update.handOffFailed')}</p>`}
    </section>`;
}
