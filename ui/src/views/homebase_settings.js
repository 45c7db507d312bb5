// The settings' chat homebase: where the person's chat account lives (none, the account's central chat, or
// the chat of a connected voice server whose chat is logged in), the choice of it, and for the chosen server
// whether it keeps the own client as a member. Names and addresses from servers are shown as text.
import { t } from '../i18n.js';
import { html, useModel } from './controls.js';
import { ChatHomebase, HomebaseType } from '../chat_homebase_state.js';
import { Status } from '../session.js';
import { chatsOf } from './chat_rooms.js';

const models = new WeakMap();   // one model per page API, however often the settings are opened

export function homebaseOf(client) {
  let model = models.get(client.api);
  if (!model) {
    model = new ChatHomebase(client.api, (code) => client.errorText(code));
    models.set(client.api, model);
  }
  return model;
}

// The server tabs whose chat could be the homebase: connected, with the server's identifier known; `chatOf`
// answers a tab's logged-in chat connection ({chatId, userId}) or null.
export function homebaseServers(client, chatOf = (s) => chatsOf(client).loggedIn(s.id)) {
  return [...client.sessions.values()]
    .filter((s) => s.status === Status.Established && typeof (s.server && s.server.uniqueIdentifier) === 'string'
      && s.server.uniqueIdentifier !== '')
    .map((s) => ({ session: s, id: s.server.uniqueIdentifier, title: s.title, chat: chatOf(s) }));
}

export function currentText(current) {
  if (!current) return t('homebase.unknown');
  if (current.type === HomebaseType.Central) return t('homebase.current.central');
  if (current.type === HomebaseType.Server) {
    return t('homebase.current.server', { name: current.displayName || current.url, address: current.address });
  }
  return t('homebase.current.none');
}

// `servers`: homebaseServers above; `onChooseServer(server)` makes a server's chat the homebase.
export function HomebasePanel({ homebase, servers, onChooseServer }) {
  const current = homebase.current;
  const busy = homebase.busy !== '';
  const chosen = current && current.type === HomebaseType.Server
    ? servers.find((s) => s.id === current.serverId) || null : null;
  const registered = chosen ? homebase.registered.get(chosen.session.id) : undefined;
  const option = (value, label, checked, onChoose, disabled = false, hint = '') => html`
    <label class="choice" key=${value}>
      <input type="radio" name="homebase" id=${`homebase-choice-${value}`} value=${value} checked=${checked} disabled=${busy || disabled}
        onChange=${onChoose} />
      <span dir="auto">${label}</span>${hint && html`<small class="hint">${hint}</small>`}
    </label>`;
  return html`
    <section class="homebase" aria-labelledby="settings-homebase">
      <h3 id="settings-homebase">${t('homebase.title')}</h3>
      <p id="homebase-current" dir="auto">${currentText(current)}</p>
      <fieldset class="choices" disabled=${!current}>
        <legend class="visually-hidden">${t('homebase.choose')}</legend>
        ${option('none', t('homebase.choice.none'), current && current.type === HomebaseType.None,
          () => homebase.choose(HomebaseType.None))}
        ${option('central', t('homebase.choice.central'), current && current.type === HomebaseType.Central,
          () => homebase.choose(HomebaseType.Central))}
        ${servers.map((s) => option(`server:${s.id}`, t('homebase.choice.server', { name: s.title }),
          chosen === s, () => onChooseServer(s), !s.chat, s.chat ? '' : t('homebase.chatNotConnected')))}
      </fieldset>
      ${chosen && html`
        <p id="homebase-registered">${registered === undefined ? '' : registered ? t('homebase.registered')
          : t('homebase.notRegistered')}</p>
        <div class="buttons">
          <button id="homebase-check" disabled=${busy} onClick=${() => onChooseServer(chosen, 'check')}>
            ${t('homebase.check')}</button>
          ${registered !== false && html`
            <button id="homebase-unregister" disabled=${busy} onClick=${() => onChooseServer(chosen, 'unregister')}>
              ${t('homebase.unregister')}</button>`}
        </div>`}
      ${homebase.message && html`
        <p id="homebase-message" class=${homebase.message.error ? 'error' : 'notice'}
          role=${homebase.message.error ? 'alert' : 'status'} dir="auto">${t(homebase.message.key, homebase.message.values)}</p>`}
    </section>`;
}

// Runs `action` ('choose', 'check' or 'unregister') for a server tab's chat, with what the tab offers of it.
export async function onServer(homebase, server, action = 'choose') {
  if (action === 'check') return homebase.checkRegistered(await homebase.memberOf(server.session));
  if (action === 'unregister') return homebase.unregister(await homebase.memberOf(server.session));
  return homebase.choose(HomebaseType.Server, await homebase.sourceOf(server.session, server.chat));
}

export function HomebaseSettings({ client }) {
  const homebase = homebaseOf(client);
  useModel(homebase);
  return html`<${HomebasePanel} homebase=${homebase} servers=${homebaseServers(client)}
    onChooseServer=${(server, action) => onServer(homebase, server, action)} />`;
}
