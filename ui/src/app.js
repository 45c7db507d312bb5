// The window's content: title bar, server tabs, the start page, the connect dialog and one server's view
// (channel tree, chat, talk bar). Every text from a server is rendered as text (never as markup).
import { h, render } from 'preact';
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import htm from 'htm';
import { t, useLanguage } from './i18n.js';
import { parseAddress, formatAddress } from './address.js';
import { Status, Target } from './client.js';
import { ServerTree } from './tree.js';
import { FileBrowser, parentPath } from './files.js';
import { GroupKind, grantableGroups } from './admin.js';
import { Hotkeys, kHotkeyActions } from './hotkeys.js';
import { parseBBCode, plainText } from './bbcode.js';
import { UpdateSettings } from './views/update.js';

const html = htm.bind(h);
const kHome = 0;   // the tab id of the start page
const kSettings = -1;   // the tab id of the settings

function callWindow(name, ...args) {
  if (typeof window[name] === 'function') window[name](...args);
}

// Effects run after the first paint: what changed before the subscription is caught up by one redraw.
function useClient(client) {
  const [, redraw] = useReducer((n) => n + 1, 0);
  useEffect(() => {
    const unsubscribe = client.subscribe(redraw);
    redraw();
    return unsubscribe;
  }, [client]);
}

function TitleBar({ title }) {
  return html`
    <header class="titlebar">
      <img class="titlebar-logo" src="images/icons/logo.svg" alt="" />
      <span class="titlebar-title" dir="auto">${title}</span>
      <div class="window-buttons">
        <button class="window-button" aria-label=${t('window.minimize')} title=${t('window.minimize')}
          onClick=${() => callWindow('minimize')}><img src="images/icons/minimize.svg" alt="" /></button>
        <button class="window-button" aria-label=${t('window.maximize')} title=${t('window.maximize')}
          onClick=${() => callWindow('maximize')}><img src="images/icons/maximize.svg" alt="" /></button>
        <button class="window-button close" aria-label=${t('window.close')} title=${t('window.close')}
          onClick=${() => callWindow('close')}><img src="images/icons/close.svg" alt="" /></button>
      </div>
    </header>`;
}

function statusText(session) {
  switch (session.status) {
    case Status.Disconnected: return session.error || t('status.disconnected');
    case Status.Connecting: return t('status.connecting');
    case Status.Connected: return t('status.connected');
    case Status.Establishing: return t('status.establishing');
    default: return '';
  }
}

function Tabs({ client, active, onSelect, onConnect }) {
  return html`
    <nav class="tabs" role="tablist" aria-label=${t('tabs.label')}>
      <button role="tab" class="tab" aria-selected=${active === kHome} onClick=${() => onSelect(kHome)}>
        ${t('tabs.home')}</button>
      ${[...client.sessions.values()].map((s) => html`
        <button role="tab" class="tab" key=${s.id} aria-selected=${active === s.id} data-status=${s.status}
          onClick=${() => onSelect(s.id)}><span dir="auto">${s.title}</span></button>`)}
      <button class="tab tab-new" aria-label=${t('connect.open')} title=${t('connect.open')}
        onClick=${onConnect}>+</button>
      <button role="tab" class="tab tab-settings" aria-selected=${active === kSettings}
        onClick=${() => onSelect(kSettings)}>${t('settings.title')}</button>
    </nav>`;
}

function StartPage({ client, onConnect, onRecent }) {
  useEffect(() => { document.querySelector('.start-connect')?.focus(); }, []);
  return html`
    <main class="start" id="velmora-start">
      <h1 class="start-name">Velmora</h1>
      <p class="start-lead">${t('start.lead')}</p>
      <button class="primary start-connect" onClick=${onConnect}>${t('start.connect')}</button>
      ${client.recent.length > 0 && html`
        <section class="recent" aria-label=${t('start.recent')}>
          <h2>${t('start.recent')}</h2>
          <ul>${client.recent.map((r) => html`
            <li key=${formatAddress(r)}><button class="link" onClick=${() => onRecent(r)}>
              <span dir="auto">${formatAddress(r)}</span></button></li>`)}</ul>
        </section>`}
    </main>`;
}

function Field({ id, label, type = 'text', value, onInput }) {
  return html`
    <label class="field" for=${id}><span>${label}</span>
      <input id=${id} type=${type} value=${value} autocomplete="off" spellcheck=${false}
        onInput=${(e) => onInput(e.currentTarget.value)} />
    </label>`;
}

function ConnectDialog({ client, initial, onClose, onConnected }) {
  const [form, setForm] = useState({ nickname: client.nickname, serverPassword: '', channel: '', channelPassword: '',
    identity: '', ...(initial || {}), address: initial && initial.target ? formatAddress(initial.target) : '' });
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // A link brings its address: the Connect button takes the focus, so one key confirms it.
  useEffect(() => {
    document.getElementById(initial && initial.target ? 'connect-submit' : 'connect-address')?.focus();
  }, []);
  const set = (key) => (value) => setForm({ ...form, [key]: value });
  const submit = async (event) => {
    event.preventDefault();
    const target = parseAddress(form.address);
    if (!target) {
      setError(t('connect.badAddress'));
      return;
    }
    setBusy(true);
    setError('');
    try {
      const session = await client.connect({ target, nickname: form.nickname.trim(),
        serverPassword: form.serverPassword, channel: form.channel, channelPassword: form.channelPassword,
        identity: form.identity });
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
          onInput=${set('nickname')} />
        ${client.identities.length > 0 && html`
          <label class="field" for="connect-identity"><span>${t('connect.identity')}</span>
            <select id="connect-identity" value=${form.identity} onChange=${(e) => set('identity')(e.currentTarget.value)}>
              <option value="">${t('connect.defaultIdentity')}</option>
              ${client.identities.map((i) => html`<option value=${i.uuid}>${i.name || i.uuid}</option>`)}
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
          <button type="button" onClick=${onClose}>${t('common.cancel')}</button>
          <button type="submit" class="primary" id="connect-submit" disabled=${busy}>${t('connect.submit')}</button>
        </div>
      </form>
    </div>`;
}

function ClientFlags({ client }) {
  const p = client.properties;
  const flags = [];
  if (client.whisper) flags.push(['whisper', t('flag.whisper')]);
  else if (client.talking) flags.push(['talking', t('flag.talking')]);
  if (Number(p.inputMuted)) flags.push(['muted', t('flag.inputMuted')]);
  if (Number(p.outputMuted)) flags.push(['deaf', t('flag.outputMuted')]);
  if (Number(p.away)) flags.push(['away', t('flag.away')]);
  if (Number(p.isChannelCommander)) flags.push(['commander', t('flag.commander')]);
  return flags.map(([kind, label]) => html`<span class=${`flag flag-${kind}`} title=${label}>${label}</span>`);
}

function TreeRow({ row, session, onJoin, onSelectClient, onSelectChannel, selectedChannel }) {
  const style = { paddingLeft: `${8 + row.depth * 16}px` };
  if (row.kind === 'channel') {
    const channel = row.item;
    const locked = Number(channel.properties.flagPassword) === 1;
    const own = session.ownChannelId === channel.id;
    return html`
      <li class=${`tree-channel${own ? ' own' : ''}${selectedChannel === channel.id ? ' selected' : ''}`} style=${style}>
        <button class="tree-item" title=${t('tree.join')} onClick=${() => onSelectChannel(channel.id)}
          onDblClick=${() => onJoin(channel, locked)}
          onKeyDown=${(e) => { if (e.key === 'Enter') onJoin(channel, locked); }}>
          <span class="tree-name" dir="auto">${ServerTree.channelName(channel)}</span>
          ${locked && html`<span class="flag flag-locked" title=${t('tree.locked')}>${t('tree.locked')}</span>`}
        </button>
      </li>`;
  }
  const client = row.item;
  const own = client.id === session.ownId;
  return html`
    <li class=${`tree-client${client.talking ? ' talking' : ''}${own ? ' own' : ''}`} style=${style}>
      <button class="tree-item" onClick=${() => onSelectClient(client.id)}>
        <span class="talk-dot" aria-hidden="true"></span>
        <span class="tree-name" dir="auto">${ServerTree.clientName(client)}</span>
        <${ClientFlags} client=${client} />
      </button>
    </li>`;
}

function ChannelForm({ title, initial, onSubmit, onCancel }) {
  const [values, setValues] = useState({ name: '', topic: '', password: '', ...initial });
  const set = (key) => (value) => setValues({ ...values, [key]: value });
  useEffect(() => { document.getElementById('channel-form-name')?.focus(); }, []);
  return html`
    <form class="inline-form channel-form" aria-label=${title}
      onSubmit=${(e) => { e.preventDefault(); onSubmit(values); }}>
      <strong>${title}</strong>
      <${Field} id="channel-form-name" label=${t('channel.name')} value=${values.name} onInput=${set('name')} />
      <${Field} id="channel-form-topic" label=${t('channel.topic')} value=${values.topic} onInput=${set('topic')} />
      <${Field} id="channel-form-password" label=${t('channel.password')} type="password" value=${values.password}
        onInput=${set('password')} />
      <button type="submit" class="primary">${t('common.save')}</button>
      <button type="button" onClick=${onCancel}>${t('common.cancel')}</button>
    </form>`;
}

// Only what the person typed goes to the server: empty fields of an edit stay as they are.
function channelProperties(values) {
  const out = {};
  for (const key of ['name', 'topic', 'password']) if (values[key] !== '') out[key] = values[key];
  return out;
}

function ChannelTools({ client, session, selected, onStatus }) {
  const [form, setForm] = useState(null);   // null, 'create' or 'edit'
  const channel = selected ? session.tree.channels.get(selected) : null;
  const create = async (values) => {
    setForm(null);
    const result = await client.createChannel(session.id, channel ? channel.id : '0', channelProperties(values));
    onStatus(result.error);
  };
  const edit = async (values) => {
    setForm(null);
    onStatus(await client.editChannel(session.id, channel.id, channelProperties(values)));
  };
  return html`
    <div class="channel-tools">
      <button onClick=${() => setForm('create')}>${channel ? t('channel.createBelow') : t('channel.create')}</button>
      <button disabled=${!channel} onClick=${() => setForm('edit')}>${t('channel.edit')}</button>
      <button class="danger" disabled=${!channel}
        onClick=${async () => onStatus(await client.deleteChannel(session.id, channel.id))}>${t('channel.delete')}</button>
    </div>
    ${form === 'create' && html`<${ChannelForm} title=${t('channel.create')} initial=${{}} onSubmit=${create}
      onCancel=${() => setForm(null)} />`}
    ${form === 'edit' && channel && html`<${ChannelForm} title=${t('channel.edit')}
      initial=${{ name: ServerTree.channelName(channel), topic: String(channel.properties.topic ?? '') }}
      onSubmit=${edit} onCancel=${() => setForm(null)} />`}`;
}

function ChannelTree({ client, session, onSelectClient, onStatus }) {
  const [asking, setAsking] = useState(null);
  const [password, setPassword] = useState('');
  const [selectedChannel, setSelectedChannel] = useState('');
  const join = async (channel, locked, secret = '') => {
    if (locked && asking === null) {
      setAsking(channel);
      setPassword('');
      return;
    }
    setAsking(null);
    onStatus(await client.joinChannel(session.id, channel.id, secret));
  };
  return html`
    <section class="tree" aria-label=${t('tree.label')}>
      <${ChannelTools} client=${client} session=${session}
        selected=${session.tree.channels.has(selectedChannel) ? selectedChannel : ''} onStatus=${onStatus} />
      <ul class="tree-list">${session.tree.rows().map((row) => html`
        <${TreeRow} key=${row.key} row=${row} session=${session} onJoin=${join} onSelectClient=${onSelectClient}
          onSelectChannel=${setSelectedChannel} selectedChannel=${selectedChannel} />`)}
      </ul>
      ${asking && html`
        <form class="inline-form" onSubmit=${(e) => { e.preventDefault(); join(asking, true, password); }}>
          <label for="channel-password">${t('tree.password', { name: ServerTree.channelName(asking) })}</label>
          <input id="channel-password" type="password" value=${password}
            onInput=${(e) => setPassword(e.currentTarget.value)} />
          <button type="submit" class="primary">${t('tree.join')}</button>
          <button type="button" onClick=${() => setAsking(null)}>${t('common.cancel')}</button>
        </form>`}
    </section>`;
}

function ClientPanel({ client, session, clientId, onStatus, onPrivate }) {
  const other = session.tree.clients.get(clientId);
  const [volume, setVolume] = useState(0);
  const [muted, setMuted] = useState(false);
  const [details, setDetails] = useState(null);
  useEffect(() => {
    let current = true;
    setDetails(null);
    client.clientDetails(session.id, clientId).then((d) => { if (current) setDetails(d); }).catch(() => {});
    return () => { current = false; };
  }, [clientId]);
  if (!other) return null;
  const own = other.id === session.ownId;
  const whispering = session.whisperTo.includes(other.id);
  return html`
    <section class="client-panel" aria-label=${t('client.label')}>
      <h3 dir="auto">${ServerTree.clientName(other)}</h3>
      ${details && html`
        <dl class="client-details">
          <dt>${t('client.version')}</dt><dd dir="auto">${details.version || '-'}</dd>
          <dt>${t('client.platform')}</dt><dd dir="auto">${details.platform || '-'}</dd>
          <dt>${t('client.ping')}</dt><dd>${details.ping === null ? '-' : `${Math.round(details.ping)} ms`}</dd>
          <dt>${t('client.loss')}</dt><dd>${details.loss === null ? '-' : `${(details.loss * 100).toFixed(1)} %`}</dd>
        </dl>`}
      ${!own && html`
        <div class="client-actions">
          <button onClick=${() => onPrivate(other.id)}>${t('client.privateChat')}</button>
          <button onClick=${async () => onStatus(await client.poke(session.id, other.id, ''))}>${t('client.poke')}</button>
          <button aria-pressed=${whispering} onClick=${async () => onStatus(await client.setWhisperTo(session.id,
            whispering ? session.whisperTo.filter((id) => id !== other.id) : [...session.whisperTo, other.id]))}>
            ${t('client.whisper')}</button>
          <button aria-pressed=${muted} onClick=${async () => { const m = !muted; setMuted(m);
            onStatus(await client.setClientMuted(session.id, other.id, m)); }}>${t('client.localMute')}</button>
          <label for="client-volume">${t('client.volume')}</label>
          <input id="client-volume" type="range" min="-40" max="20" step="1" value=${volume}
            onChange=${(e) => { const v = Number(e.currentTarget.value); setVolume(v);
              client.setClientVolume(session.id, other.id, v); }} />
        </div>`}
    </section>`;
}



function sizeText(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}

function Transfer({ browser, transfer, onStatus }) {
  const label = t(transfer.upload ? 'files.uploading' : 'files.downloading', { name: transfer.name });
  return html`
    <li class=${`transfer ${transfer.state}`}>
      <span dir="auto">${label}</span>
      <progress max=${transfer.size || 1} value=${transfer.done} aria-label=${label}></progress>
      <span>${transfer.state === 'running' ? `${sizeText(Math.round(transfer.bytesPerSecond))}/s`
        : transfer.error || t(`files.${transfer.state}`)}</span>
      ${transfer.state === 'running' && html`
        <button onClick=${async () => onStatus(await browser.cancel(transfer.key))}>${t('common.cancel')}</button>`}
    </li>`;
}

function FilesPanel({ client, session, onStatus }) {
  const channelId = session.ownChannelId;
  const [browser] = useState(() => new FileBrowser(client.api, (code) => client.errorText(code), session.id,
    channelId));
  useClient(browser);
  const [folderName, setFolderName] = useState('');
  const [renaming, setRenaming] = useState(null);
  const [newName, setNewName] = useState('');
  useEffect(() => { browser.list('/').then(onStatus); }, [browser]);
  const upload = async () => {
    try {
      const [code, paths] = await client.api.call('showFileDialog', 0, t('files.upload'), '', []);
      if (code !== 0) return onStatus(await client.errorText(code));
      for (const path of Array.isArray(paths) ? paths : []) browser.upload(path);
    } catch (error) {
      onStatus(String(error.message || error));
    }
    return undefined;
  };
  return html`
    <section class="files" aria-label=${t('files.label')}>
      <div class="files-bar">
        <button disabled=${browser.path === '/'} onClick=${async () => onStatus(await browser.list(parentPath(browser.path)))}>
          ${t('files.up')}</button>
        <span class="files-path" dir="auto">${browser.path}</span>
        <button onClick=${async () => onStatus(await browser.list())}>${t('files.refresh')}</button>
        <button class="primary" onClick=${upload}>${t('files.upload')}</button>
      </div>
      <ul class="files-list">${browser.entries.map((entry) => html`
        <li key=${entry.name} class="files-entry">
          ${entry.folder ? html`<button class="link files-name" onClick=${async () =>
            onStatus(await browser.list(`${browser.path.replace(/\/$/, '')}/${entry.name}`))}>
            <span dir="auto">${entry.name}/</span></button>`
            : html`<span class="files-name" dir="auto">${entry.name}</span>`}
          <span class="files-size">${entry.folder ? '' : sizeText(entry.size)}</span>
          ${!entry.folder && html`<button onClick=${() => browser.download(entry.name)}>${t('files.download')}</button>`}
          <button onClick=${() => { setRenaming(entry.name); setNewName(entry.name); }}>${t('files.rename')}</button>
          <button class="danger" onClick=${async () => onStatus(await browser.remove([entry.name]))}>
            ${t('files.delete')}</button>
        </li>`)}
      </ul>
      ${renaming !== null && html`
        <form class="inline-form" onSubmit=${async (e) => { e.preventDefault(); const from = renaming; setRenaming(null);
          onStatus(await browser.rename(from, newName)); }}>
          <label for="files-new-name">${t('files.newName', { name: renaming })}</label>
          <input id="files-new-name" value=${newName} onInput=${(e) => setNewName(e.currentTarget.value)} />
          <button type="submit" class="primary">${t('files.rename')}</button>
          <button type="button" onClick=${() => setRenaming(null)}>${t('common.cancel')}</button>
        </form>`}
      <form class="inline-form" onSubmit=${async (e) => { e.preventDefault(); const name = folderName; setFolderName('');
        onStatus(await browser.makeFolder(name)); }}>
        <label for="files-folder">${t('files.newFolder')}</label>
        <input id="files-folder" value=${folderName} onInput=${(e) => setFolderName(e.currentTarget.value)} />
        <button type="submit">${t('files.create')}</button>
      </form>
      ${browser.transfers.size > 0 && html`
        <ul class="transfers" aria-label=${t('files.transfers')}>
          ${[...browser.transfers.values()].map((tr) => html`
            <${Transfer} key=${tr.key} browser=${browser} transfer=${tr} onStatus=${onStatus} />`)}
        </ul>`}
    </section>`;
}

function durationText(seconds) {
  return seconds === 0 ? t('admin.forever') : t('admin.seconds', { count: seconds });
}

function Choice({ id, label, options, value, onChoose }) {
  return html`
    <label class="field" for=${id}><span>${label}</span>
      <select id=${id} value=${value} disabled=${options.length === 0} onChange=${(e) => onChoose(e.currentTarget.value)}>
        ${options.map((o) => html`<option value=${o.value}>${o.text}</option>`)}
      </select>
    </label>`;
}

const groupOptions = (groups) => groups.map((g) => ({ value: g.id, text: g.name }));
// The chosen value, or the first option's while none is chosen.
const chosenOf = (value, options) => value || (options[0] ? options[0].value : '');
const clientName = (c) => c.lastNickname || c.uid;

// Shows the section's first loading error.
function useLoad(load, onStatus, keys) {
  useEffect(() => { load().then((error) => error && onStatus(error)); }, keys);
}

// The line shown in place of a list: loading while it is null, the `empty` text while it has nothing.
function listNotice(list, empty) {
  if (list === null) return html`<p class="muted">${t('admin.loading')}</p>`;
  return list.length === 0 ? html`<p class="muted">${t(empty)}</p>` : null;
}

const kNoBan = { name: '', ip: '', uid: '', reason: '', seconds: '0' };

function BansSection({ admin, onStatus }) {
  const [ban, setBan] = useState(kNoBan);
  useLoad(() => admin.loadBans(), onStatus, [admin]);
  const banField = (key) => (value) => setBan((now) => ({ ...now, [key]: value }));
  const addBan = async (e) => {
    e.preventDefault();
    if (ban.name.trim() === '' && ban.ip.trim() === '' && ban.uid.trim() === '') return onStatus(t('admin.banNeedsTarget'));
    if (!/^\d+$/.test(ban.seconds.trim())) return onStatus(t('admin.banNeedsDuration'));
    const error = await admin.addBan({ ...ban, seconds: Number(ban.seconds.trim()) });
    if (error === '') setBan(kNoBan);
    return onStatus(error);
  };
  const bans = admin.bans;
  return html`
    <h3 id="admin-bans">${t('admin.bans')}</h3>
    ${listNotice(bans && bans.list, 'admin.noBans') || html`
      <ul class="admin-list bans" aria-labelledby="admin-bans">${bans.list.map((b) => {
        const target = b.name || b.ip || b.uid || b.lastNickname;
        return html`
        <li key=${b.id} class="ban">
          <span class="ban-target" dir="auto">${target}</span>
          <span class="muted" dir="auto">${b.reason}</span>
          <span class="muted">${durationText(b.duration)}</span>
          <button class="danger" aria-label=${t('admin.unbanNamed', { name: target })}
            onClick=${async () => onStatus(await admin.removeBan(b.id))}>${t('admin.unban')}</button>
        </li>`;
      })}</ul>`}
    <form class="admin-form" onSubmit=${addBan}>
      <${Field} id="admin-ban-name" label=${t('admin.banName')} value=${ban.name} onInput=${banField('name')} />
      <${Field} id="admin-ban-ip" label=${t('admin.banIp')} value=${ban.ip} onInput=${banField('ip')} />
      <${Field} id="admin-ban-uid" label=${t('admin.banUid')} value=${ban.uid} onInput=${banField('uid')} />
      <${Field} id="admin-ban-reason" label=${t('admin.banReason')} value=${ban.reason} onInput=${banField('reason')} />
      <${Field} id="admin-ban-seconds" label=${t('admin.banSeconds')} value=${ban.seconds} onInput=${banField('seconds')} />
      <button type="submit" class="danger">${t('admin.ban')}</button>
    </form>`;
}

function KeysSection({ admin, onStatus }) {
  const [group, setGroup] = useState('');
  const [note, setNote] = useState('');
  useLoad(() => admin.loadKeys(), onStatus, [admin]);
  const groups = groupOptions(grantableGroups(admin.groups));
  const chosen = chosenOf(group, groups);
  return html`
    <h3 id="admin-keys">${t('admin.keys')}</h3>
    ${listNotice(admin.keys, 'admin.noKeys') || html`
      <ul class="admin-list keys" aria-labelledby="admin-keys">${admin.keys.map((k) => html`
        <li key=${k.key} class="key">
          <code class="key-text">${k.key}</code>
          <span dir="auto">${admin.groupName(k.groupId)}</span>
          <span class="muted" dir="auto">${k.description}</span>
          <button class="danger" aria-label=${t('admin.deleteKeyNamed', { key: k.key })}
            onClick=${async () => onStatus(await admin.removeKey(k.key))}>${t('admin.deleteKey')}</button>
        </li>`)}
      </ul>`}
    <form class="admin-form" onSubmit=${async (e) => { e.preventDefault();
      const error = await admin.addKey(chosen, note);
      if (error === '') setNote('');
      onStatus(error); }}>
      <${Choice} id="admin-key-group" label=${t('admin.keyGroup')} options=${groups} value=${chosen} onChoose=${setGroup} />
      <${Field} id="admin-key-description" label=${t('admin.keyDescription')} value=${note} onInput=${setNote} />
      <button type="submit" class="primary" disabled=${chosen === ''}>${t('admin.createKey')}</button>
    </form>`;
}

const kNoPassword = { password: '', seconds: '3600', description: '' };

function PasswordsSection({ admin, onStatus }) {
  const [entry, setEntry] = useState(kNoPassword);
  useLoad(() => admin.loadPasswords(), onStatus, [admin]);
  const field = (key) => (value) => setEntry((now) => ({ ...now, [key]: value }));
  const add = async (e) => {
    e.preventDefault();
    if (entry.password === '') return onStatus(t('admin.passwordNeedsText'));
    if (!/^[1-9]\d*$/.test(entry.seconds.trim())) return onStatus(t('admin.passwordNeedsDuration'));
    const error = await admin.addPassword({ ...entry, seconds: Number(entry.seconds.trim()) });
    if (error === '') setEntry(kNoPassword);
    return onStatus(error);
  };
  const passwords = admin.passwords;
  return html`
    <h3 id="admin-passwords">${t('admin.passwords')}</h3>
    ${listNotice(passwords, 'admin.noPasswords') || html`
      <ul class="admin-list passwords" aria-labelledby="admin-passwords">${passwords.map((p) => html`
        <li key=${p.password} class="password">
          <code dir="auto">${p.password}</code>
          <span class="muted" dir="auto">${p.description}</span>
          <span class="muted">${t('admin.until', { when: new Date(p.end * 1000).toLocaleString() })}</span>
          <button class="danger" aria-label=${t('admin.removePasswordNamed', { name: p.description || p.password })}
            onClick=${async () => onStatus(await admin.removePassword(p.password))}>${t('admin.removePassword')}</button>
        </li>`)}
      </ul>`}
    <form class="admin-form" onSubmit=${add}>
      <${Field} id="admin-password" label=${t('admin.password')} value=${entry.password} onInput=${field('password')} />
      <${Field} id="admin-password-seconds" label=${t('admin.passwordSeconds')} value=${entry.seconds}
        onInput=${field('seconds')} />
      <${Field} id="admin-password-description" label=${t('admin.passwordDescription')} value=${entry.description}
        onInput=${field('description')} />
      <button type="submit" class="primary">${t('admin.addPassword')}</button>
    </form>`;
}

// A group's permissions under the catalogue's names: each removed, or one set to a value.
function PermissionsOf({ admin, kind, groupId, groupName, onStatus }) {
  const [permission, setPermission] = useState('');
  const [value, setValue] = useState('1');
  useLoad(() => admin.loadPermissions(groupId, kind), onStatus, [admin, kind, groupId]);
  const shown = admin.permissions;
  const granted = shown && shown.kind === kind && shown.groupId === groupId ? shown.list : [];
  const catalogue = [...admin.catalogue.values()].sort((a, b) => a.name.localeCompare(b.name))
    .map((p) => ({ value: String(p.id), text: p.name }));
  const chosen = chosenOf(permission, catalogue);
  return html`
    <h4 id="admin-permissions">${t('admin.permissionsOf', { group: groupName })}</h4>
    ${granted.length === 0 ? html`<p class="muted">${t('admin.noPermissions')}</p>` : html`
      <ul class="admin-list permissions" aria-labelledby="admin-permissions">${granted.map((p) => html`
        <li key=${p.id} class="permission">
          <span title=${(admin.catalogue.get(p.id) || {}).description || ''}>${p.name}</span>
          <span class="permission-value">${p.value}</span>
          <button class="danger" aria-label=${t('admin.removePermissionNamed', { name: p.name, group: groupName })}
            onClick=${async () => onStatus(await admin.removePermission(groupId, p.id, kind))}>
            ${t('admin.removePermission')}</button>
        </li>`)}
      </ul>`}
    <form class="admin-form" onSubmit=${async (e) => { e.preventDefault();
      if (!/^-?\d+$/.test(value.trim())) return onStatus(t('admin.permissionNeedsValue'));
      return onStatus(await admin.setPermission(groupId, chosen, Number(value.trim()), kind)); }}>
      <${Choice} id="admin-permission" label=${t('admin.permission')} options=${catalogue} value=${chosen}
        onChoose=${setPermission} />
      <${Field} id="admin-permission-value" label=${t('admin.permissionValue')} value=${value} onInput=${setValue} />
      <button type="submit" class="primary" disabled=${chosen === ''}>${t('admin.setPermission')}</button>
    </form>`;
}

// A server group's members: each removed, or a client of the database added.
function MembersOf({ admin, groupId, groupName, onStatus }) {
  const [added, setAdded] = useState('');
  useLoad(() => admin.loadMembers(groupId), onStatus, [admin, groupId]);
  const members = admin.members && admin.members.groupId === groupId ? admin.members.list : [];
  const candidates = (admin.database ? admin.database.list : [])
    .filter((c) => !members.some((m) => m.databaseId === String(c.id)))
    .map((c) => ({ value: String(c.id), text: clientName(c) }));
  const chosen = chosenOf(added, candidates);
  return html`
    ${members.length === 0 ? html`<p class="muted">${t('admin.noMembers')}</p>` : html`
      <ul class="admin-list members" aria-labelledby="admin-groups">${members.map((m) => html`
        <li key=${m.databaseId} class="member">
          <span dir="auto">${m.nickname || m.uid}</span>
          <button class="danger" aria-label=${t('admin.removeMemberNamed', { name: m.nickname || m.uid, group: groupName })}
            onClick=${async () => onStatus(await admin.setMember(groupId, m.databaseId, false))}>
            ${t('admin.removeMember')}</button>
        </li>`)}
      </ul>`}
    <form class="admin-form" onSubmit=${async (e) => { e.preventDefault();
      onStatus(await admin.setMember(groupId, chosen, true)); }}>
      <${Choice} id="admin-member-client" label=${t('admin.databaseClient')} options=${candidates} value=${chosen}
        onChoose=${setAdded} />
      <button type="submit" disabled=${chosen === ''}>${t('admin.addMember')}</button>
    </form>`;
}

// Gives a client of the database the channel group in one channel of the tree.
function ChannelGroupOf({ admin, session, groupId, onStatus }) {
  const [channel, setChannel] = useState('');
  const [member, setMember] = useState('');
  const channels = [...session.tree.channels.values()].map((c) => ({ value: c.id, text: ServerTree.channelName(c) }));
  const clients = (admin.database ? admin.database.list : []).map((c) => ({ value: String(c.id), text: clientName(c) }));
  const chosenChannel = chosenOf(channel, channels);
  const chosenClient = chosenOf(member, clients);
  return html`
    <form class="admin-form" onSubmit=${async (e) => { e.preventDefault();
      onStatus(await admin.setChannelGroup(groupId, chosenChannel, chosenClient)); }}>
      <${Choice} id="admin-channel-group-client" label=${t('admin.databaseClient')} options=${clients}
        value=${chosenClient} onChoose=${setMember} />
      <${Choice} id="admin-channel-group-channel" label=${t('admin.inChannel')} options=${channels}
        value=${chosenChannel} onChoose=${setChannel} />
      <button type="submit" disabled=${chosenClient === '' || chosenChannel === ''}>${t('admin.assignGroup')}</button>
    </form>`;
}

const kGroupKinds = () => [{ value: String(GroupKind.Server), text: t('admin.serverGroups') },
  { value: String(GroupKind.Channel), text: t('admin.channelGroups') }];

function GroupsSection({ admin, session, onStatus }) {
  const [kindText, setKind] = useState(String(GroupKind.Server));
  const [picked, setPicked] = useState({});   // kind -> chosen group id
  const kind = Number(kindText);
  const groups = groupOptions(grantableGroups(kind === GroupKind.Server ? admin.groups : admin.channelGroups));
  const groupId = chosenOf(picked[kind], groups);
  const groupName = admin.groupName(groupId, kind);
  return html`
    <h3 id="admin-groups">${t('admin.groups')}</h3>
    <div class="admin-form">
      <${Choice} id="admin-group-kind" label=${t('admin.groupKind')} options=${kGroupKinds()} value=${kindText}
        onChoose=${setKind} />
      <${Choice} id="admin-group" label=${t('admin.group')} options=${groups} value=${groupId}
        onChoose=${(id) => setPicked((now) => ({ ...now, [kind]: id }))} />
    </div>
    ${groupId !== '' && (kind === GroupKind.Server
      ? html`<${MembersOf} key=${groupId} admin=${admin} groupId=${groupId} groupName=${groupName} onStatus=${onStatus} />`
      : html`<${ChannelGroupOf} key=${groupId} admin=${admin} session=${session} groupId=${groupId} onStatus=${onStatus} />`)}
    ${groupId !== '' && html`<${PermissionsOf} key=${`${kind}:${groupId}`} admin=${admin} kind=${kind} groupId=${groupId}
      groupName=${groupName} onStatus=${onStatus} />`}`;
}

function DatabaseSection({ admin, onStatus }) {
  const [pattern, setPattern] = useState('');
  useLoad(() => admin.loadDatabase(), onStatus, [admin]);
  const database = admin.database;
  return html`
    <h3 id="admin-database">${t('admin.database')}</h3>
    <form class="inline-form" onSubmit=${async (e) => { e.preventDefault(); onStatus(await admin.loadDatabase(pattern)); }}>
      <label for="admin-db-search">${t('admin.searchNickname')}</label>
      <input id="admin-db-search" value=${pattern} onInput=${(e) => setPattern(e.currentTarget.value)} />
      <button type="submit">${t('admin.search')}</button>
    </form>
    ${listNotice(database && database.list, 'admin.noClients') || html`
      <ul class="admin-list database" aria-labelledby="admin-database">${database.list.map((c) => html`
        <li key=${c.id} class="database-client">
          <span dir="auto">${clientName(c)}</span>
          <span class="muted">${t('admin.lastSeen', { when: c.lastConnected === 0 ? '-'
            : new Date(c.lastConnected * 1000).toLocaleString() })}</span>
          <span class="muted">${t('admin.connections', { count: c.totalConnections })}</span>
          <button class="danger" aria-label=${t('admin.deleteClientNamed', { name: clientName(c) })}
            onClick=${async () => onStatus(await admin.removeClient(c.id))}>${t('admin.deleteClient')}</button>
        </li>`)}
      </ul>
      ${database.total > database.list.length && html`
        <p class="muted">${t('admin.moreClients', { shown: database.list.length, total: database.total })}</p>`}`}`;
}

// The server's administration; what the person may not do the server refuses, and its refusal is shown.
function AdminPanel({ client, session, onStatus }) {
  const admin = client.adminOf(session);
  useClient(admin);
  useEffect(() => admin.loadGroups(), [admin]);
  return html`
    <section class="admin" aria-label=${t('admin.label')}>
      <${BansSection} admin=${admin} onStatus=${onStatus} />
      <${KeysSection} admin=${admin} onStatus=${onStatus} />
      <${PasswordsSection} admin=${admin} onStatus=${onStatus} />
      <${GroupsSection} admin=${admin} session=${session} onStatus=${onStatus} />
      <${DatabaseSection} admin=${admin} onStatus=${onStatus} />
    </section>`;
}

// Elements of a chat text's BB-code: its texts stay texts.
function formatted(nodes) {
  return nodes.map((n) => {
    if (typeof n === 'string') return n;
    const inner = formatted(n.children);
    if (n.tag === 'color') return html`<span class="bb-color" style=${{ color: n.value }}>${inner}</span>`;
    if (n.tag === 'url') return html`<span class="bb-link" title=${n.value || plainText(n.children)}>${inner}</span>`;
    return h(n.tag, null, inner);
  });
}

const kModeNames = { 1: 'chat.private', 2: 'chat.channel', 3: 'chat.server', 4: 'chat.poke' };

function Chat({ client, session, privateWith, onStatus }) {
  const [mode, setMode] = useState(Target.Channel);
  const [text, setText] = useState('');
  const log = useRef(null);
  useEffect(() => { if (log.current) log.current.scrollTop = log.current.scrollHeight; });
  const target = mode === Target.Private ? privateWith : 0;
  const send = async (event) => {
    event.preventDefault();
    const value = text;
    if (value === '') return;
    setText('');
    onStatus(await client.sendText(session.id, mode, value, target));
  };
  const typing = [...session.typing].map((id) => session.tree.clients.get(id)).filter(Boolean);
  return html`
    <section class="chat" aria-label=${t('chat.label')}>
      <div class="chat-modes" role="tablist">
        ${[Target.Channel, Target.Server, Target.Private].map((m) => html`
          <button role="tab" aria-selected=${mode === m} disabled=${m === Target.Private && !privateWith}
            onClick=${() => setMode(m)}>${t(kModeNames[m])}</button>`)}
      </div>
      <ol class="chat-log" ref=${log} aria-live="polite" id="chat-log">
        ${session.chat.map((entry, i) => html`
          <li key=${i} class=${`chat-entry mode-${entry.mode}${entry.system ? ' system' : ''}`}>
            <span class="chat-kind">${t(kModeNames[entry.mode] || 'chat.server')}</span>
            <bdi class="chat-from">${entry.from}</bdi>
            <span class="chat-text" dir="auto">${formatted(parseBBCode(entry.text))}</span>
          </li>`)}
      </ol>
      ${typing.length > 0 && html`<p class="typing">${t('chat.typing', { name: ServerTree.clientName(typing[0]) })}</p>`}
      <form class="chat-input" onSubmit=${send}>
        <label class="visually-hidden" for="chat-text">${t('chat.message')}</label>
        <input id="chat-text" value=${text} placeholder=${t('chat.message')} autocomplete="off"
          onInput=${(e) => { setText(e.currentTarget.value);
            if (mode === Target.Private && target) client.composing(session.id, target); }} />
        <button type="submit" class="primary">${t('chat.send')}</button>
      </form>
    </section>`;
}

function TalkBar({ client, session, onStatus }) {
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

function ServerView({ client, session }) {
  const [selected, setSelected] = useState(0);
  const [privateWith, setPrivateWith] = useState(0);
  const [notice, setNotice] = useState('');
  const [side, setSide] = useState('chat');
  const channelId = session.ownChannelId;
  return html`
    <main class="server" data-connection=${session.id}>
      <div class="server-body">
        <${ChannelTree} client=${client} session=${session} onSelectClient=${setSelected} onStatus=${setNotice} />
        <div class="server-side">
          ${selected !== 0 && html`<${ClientPanel} client=${client} session=${session} clientId=${selected}
            onStatus=${setNotice} onPrivate=${setPrivateWith} />`}
          <div class="side-modes" role="tablist" aria-label=${t('side.label')}>
            <button role="tab" aria-selected=${side === 'chat'} onClick=${() => setSide('chat')}>${t('chat.label')}</button>
            <button role="tab" aria-selected=${side === 'files'} disabled=${channelId === ''}
              onClick=${() => setSide('files')}>${t('files.label')}</button>
            <button role="tab" aria-selected=${side === 'admin'} onClick=${() => setSide('admin')}>${t('admin.label')}</button>
          </div>
          ${side === 'files' && channelId !== ''
            ? html`<${FilesPanel} key=${channelId} client=${client} session=${session} onStatus=${setNotice} />`
            : side === 'admin' ? html`<${AdminPanel} client=${client} session=${session} onStatus=${setNotice} />`
            : html`<${Chat} client=${client} session=${session} privateWith=${privateWith} onStatus=${setNotice} />`}
        </div>
      </div>
      ${notice && html`<p class="error" role="alert" dir="auto">${notice}</p>`}
      <${TalkBar} client=${client} session=${session} onStatus=${setNotice} />
    </main>`;
}

function useMeter(client) {
  useEffect(() => {
    client.startMeter();
    return () => client.stopMeter();
  }, [client]);
}

// The microphone's level from -50 dB (empty) to 0 dB (full).
function Meter({ level, id }) {
  const value = Math.max(0, Math.min(50, level + 50));
  return html`<meter id=${id} class="level" min="0" max="50" value=${value} aria-label=${t('sound.level')}></meter>`;
}

function DeviceSelect({ client, session, io, onStatus }) {
  const devices = client.devices[io];
  const id = `settings-device-${io}`;
  const [chosen, setChosen] = useState('');
  return html`
    <label class="field" for=${id}><span>${t(io === 1 ? 'sound.capture' : 'sound.playback')}</span>
      <select id=${id} value=${chosen || (devices ? devices.defaultId : '')} disabled=${!devices || devices.list.length === 0}
        onChange=${async (e) => { const value = e.currentTarget.value; setChosen(value);
          onStatus(await client.setDevice(session.id, io, value)); }}>
        ${devices ? devices.list.map((d) => html`<option value=${d.id}>${d.name}</option>`)
          : html`<option value="">${t('sound.noDevices')}</option>`}
      </select>
    </label>`;
}

function SoundSettings({ client, onStatus }) {
  useMeter(client);
  const session = [...client.sessions.values()].find((s) => s.status !== 0) || null;
  const [dsp, setDsp] = useState({ aec: true, denoise: true, agc: true });
  const [vad, setVad] = useState(-20);
  const toggle = (key) => async () => {
    const next = { ...dsp, [key]: !dsp[key] };
    setDsp(next);
    onStatus(await client.setProcessing(session.id, { [key]: next[key] }));
  };
  return html`
    <section aria-labelledby="settings-sound">
      <h3 id="settings-sound">${t('sound.title')}</h3>
      ${!session ? html`<p class="muted">${t('sound.connectFirst')}</p>` : html`
        <${DeviceSelect} client=${client} session=${session} io=${1} onStatus=${onStatus} />
        <${DeviceSelect} client=${client} session=${session} io=${0} onStatus=${onStatus} />
        ${[['aec', 'sound.echo'], ['denoise', 'sound.noise'], ['agc', 'sound.gain']].map(([key, label]) => html`
          <label class="check" for=${`settings-${key}`}>
            <input type="checkbox" id=${`settings-${key}`} checked=${dsp[key]} onChange=${toggle(key)} />
            ${t(label)}</label>`)}
        <label class="field" for="settings-vad"><span>${t('sound.vadLevel', { level: vad })}</span>
          <input type="range" id="settings-vad" min="-50" max="50" step="1" value=${vad}
            onChange=${async (e) => { const v = Number(e.currentTarget.value); setVad(v);
              onStatus(await client.setVoiceActivationLevel(session.id, v)); }} />
        </label>`}
      <${Meter} level=${client.level} id="settings-meter" />
    </section>`;
}

// The new identity's or a renamed identity's name and nickname.
function IdentityForm({ initial, title, onSubmit, onCancel }) {
  const [values, setValues] = useState({ name: '', nickname: '', ...initial });
  const set = (key) => (value) => setValues({ ...values, [key]: value });
  useEffect(() => { document.getElementById('identity-form-name')?.focus(); }, []);
  return html`
    <form class="inline-form identity-form" aria-label=${title}
      onKeyDown=${(e) => { if (e.key === 'Escape') onCancel(); }}
      onSubmit=${(e) => { e.preventDefault(); onSubmit(values); }}>
      <strong>${title}</strong>
      <${Field} id="identity-form-name" label=${t('identity.name')} value=${values.name} onInput=${set('name')} />
      <${Field} id="identity-form-nickname" label=${t('identity.nickname')} value=${values.nickname}
        onInput=${set('nickname')} />
      <button type="submit" class="primary" id="identity-form-save">${t('common.save')}</button>
      <button type="button" onClick=${onCancel}>${t('common.cancel')}</button>
    </form>`;
}

const kHighestLevel = 128;

function IdentitySettings({ client }) {
  const [form, setForm] = useState(null);   // null, {} for a new identity, or the identity to rename
  const [raising, setRaising] = useState(null);   // the uuid whose target level is being chosen
  const [target, setTarget] = useState(0);
  const [notice, setNotice] = useState({ text: '', error: false });
  const quiet = () => setNotice({ text: '', error: false });
  // Runs one identity action; shows its error, or `done` once it succeeded (what an earlier one showed goes).
  const run = async (work, done = () => '') => {
    quiet();
    try {
      const result = await work();
      const error = typeof result === 'string' ? result : result.error;
      setNotice(error ? { text: error, error: true } : { text: done(result), error: false });
    } catch (e) {
      setNotice({ text: String((e && e.message) || e), error: true });
    }
  };
  const save = (values) => {
    const renaming = form && form.uuid;
    setForm(null);
    run(() => (renaming ? client.renameIdentity(form.uuid, values.name, values.nickname)
      : client.createIdentity(values.name, values.nickname)),
    () => t(renaming ? 'identity.renamed' : 'identity.created', { name: values.name }));
  };
  const raise = (identity) => {
    setRaising(null);
    run(() => client.improveIdentity(identity.uuid, target), () => t('identity.raised', { name: identity.name }));
  };
  const importFile = () => run(async () => {
    const result = await client.importIdentities();
    return !result.error && result.count === 0 ? { error: t('identity.noneImported') } : result;
  }, (result) => t('identity.imported', { count: result.count }));
  // Identities the native side made meanwhile (the one made for a first connection) show when the page opens.
  useEffect(() => { client.loadIdentities().catch(() => {}); }, [client]);
  const improving = client.improving;
  return html`
    <section aria-labelledby="settings-identities">
      <h3 id="settings-identities">${t('settings.identities')}</h3>
      ${client.identities.length === 0 ? html`<p class="muted">${t('settings.noIdentities')}</p>` : html`
        <ul class="identities">${client.identities.map((i) => html`
          <li key=${i.uuid} class=${`identity${i.isDefault ? ' default' : ''}`}>
            <span class="identity-name" dir="auto">${i.name || i.uuid}</span>
            <bdi class="identity-nickname muted">${i.nickname}</bdi>
            <span class="identity-level">${t('identity.level', { level: i.level })}</span>
            ${i.isDefault && html`<span class="flag">${t('settings.default')}</span>`}
            <button aria-label=${t('identity.renameOf', { name: i.name })}
              onClick=${() => { quiet(); setForm({ uuid: i.uuid, name: i.name, nickname: i.nickname }); }}>
              ${t('identity.rename')}</button>
            ${!i.isDefault && html`<button aria-label=${t('identity.makeDefaultOf', { name: i.name })}
              onClick=${() => run(() => client.makeDefaultIdentity(i.uuid), () => t('identity.isDefault', { name: i.name }))}>
              ${t('identity.makeDefault')}</button>`}
            <button aria-label=${t('identity.raiseOf', { name: i.name })} disabled=${improving !== null}
              onClick=${() => { quiet(); setRaising(i.uuid); setTarget(Math.min(kHighestLevel, i.level + 1)); }}>
              ${t('identity.raise')}</button>
            ${raising === i.uuid && html`
              <form class="inline-form" onSubmit=${(e) => { e.preventDefault(); raise(i); }}>
                <label for="identity-target">${t('identity.target')}</label>
                <input id="identity-target" type="number" min=${i.level + 1} max=${kHighestLevel} value=${target}
                  onInput=${(e) => setTarget(Number(e.currentTarget.value))} />
                <button type="submit" class="primary">${t('identity.raise')}</button>
                <button type="button" onClick=${() => setRaising(null)}>${t('common.cancel')}</button>
              </form>`}
            ${improving && improving.uuid === i.uuid && html`
              <p class="progress" role="status" id="identity-progress">
                ${t('identity.raising', { level: improving.level, target: improving.target })}
                <button onClick=${() => client.stopImproving()}>${t('identity.stop')}</button></p>`}
          </li>`)}
        </ul>`}
      <div class="identity-tools">
        <button id="identity-new" onClick=${() => { quiet(); setForm({}); }}>${t('identity.new')}</button>
        <button id="identity-import" onClick=${importFile}>${t('identity.import')}</button>
      </div>
      ${form && html`<${IdentityForm} key=${form.uuid || 'new'} initial=${form}
        title=${form.uuid ? t('identity.rename') : t('identity.new')} onSubmit=${save} onCancel=${() => setForm(null)} />`}
      ${notice.text && (notice.error
        ? html`<p class="error" role="alert" id="identity-notice" dir="auto">${notice.text}</p>`
        : html`<p class="notice" role="status" id="identity-notice" dir="auto">${notice.text}</p>`)}
    </section>`;
}

function HotkeySettings({ client }) {
  const [hotkeys] = useState(() => new Hotkeys(client.api, (code) => client.errorText(code), t));
  useClient(hotkeys);
  const [notice, setNotice] = useState('');
  useEffect(() => {
    hotkeys.load().then(setNotice);
    return () => hotkeys.cancelRecording();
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

const kLogLevels = ['trace', 'debug', 'info', 'warning', 'error', 'critical', 'off'];

function Settings({ client }) {
  const [notice, setNotice] = useState('');
  const chooseLanguage = async (code) => {
    client.setLanguage(code);
    try {
      const response = await fetch(`locales/${code}.json`);
      useLanguage(response.ok ? await response.json() : null);
    } catch (error) {
      useLanguage(null);   // no file: English
    }
    client.notify();
  };
  return html`
    <main class="settings" aria-labelledby="settings-title">
      <h2 id="settings-title">${t('settings.title')}</h2>
      <label class="field" for="settings-language"><span>${t('settings.language')}</span>
        <select id="settings-language" value=${client.language} onChange=${(e) => chooseLanguage(e.currentTarget.value)}>
          <option value="">${t('settings.systemLanguage')}</option>
          ${client.languages.map((l) => html`<option value=${l.key}>${l.title}</option>`)}
        </select>
      </label>
      <label class="field" for="settings-log-level"><span>${t('settings.logLevel')}</span>
        <select id="settings-log-level" value=${client.logLevel ?? ''} disabled=${client.logLevel === null}
          onChange=${(e) => client.setLogLevel(Number(e.currentTarget.value))}>
          ${kLogLevels.map((name, level) => html`<option value=${level}>${t(`settings.log.${name}`)}</option>`)}
        </select>
      </label>
      <${SoundSettings} client=${client} onStatus=${setNotice} />
      ${notice && html`<p class="error" role="alert" dir="auto">${notice}</p>`}
      <${IdentitySettings} client=${client} />
      <${HotkeySettings} client=${client} />
      <${UpdateSettings} client=${client} />
    </main>`;
}

function App({ client }) {
  useClient(client);
  const [active, setActive] = useState(kHome);
  const [dialog, setDialog] = useState(null);   // null, or {initial}
  const session = client.sessions.get(active) || null;
  useEffect(() => {
    if (client.linkRequest && !dialog) setDialog({ initial: client.takeLinkRequest() });
  });
  const view = dialog ? t('connect.title') : session ? session.title : active === kSettings ? t('settings.title') : '';
  const title = view ? `${view} - Velmora` : 'Velmora';
  useEffect(() => {
    if (document.title === title) return;
    document.title = title;
    callWindow('setTitle', title);
  }, [title]);
  return html`
    <div class="app">
      <${TitleBar} title=${title} />
      <${Tabs} client=${client} active=${session || active === kSettings ? active : kHome} onSelect=${setActive}
        onConnect=${() => setDialog({})} />
      ${session ? html`<${ServerView} key=${session.id} client=${client} session=${session} />`
        : active === kSettings ? html`<${Settings} client=${client} />`
        : html`<${StartPage} client=${client} onConnect=${() => setDialog({})}
          onRecent=${(r) => setDialog({ initial: { target: r } })} />`}
      ${dialog && html`<${ConnectDialog} client=${client} initial=${dialog.initial}
        onClose=${() => setDialog(null)} onConnected=${(id) => { setDialog(null); setActive(id); }} />`}
    </div>`;
}

export function mount(client, root) {
  render(html`<${App} client=${client} />`, root);
}

export function unmount(root) {
  render(null, root);
}
