// A server's channel tree with its clients, the channel tools and the channel password prompt.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { ServerTree } from '../tree.js';
import { html, Field } from './controls.js';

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

export function ChannelTree({ client, session, onSelectClient, onStatus }) {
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
