// A server's channel tree with its clients (each with pictures of its state), the channel tools and the
// channel password prompt.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { ServerTree } from '../tree.js';
import { kErrorChannelPassword } from '../client.js';
import { html, Field } from './controls.js';
import { TreeStreams } from './streams.js';
import { ClientBadges, TreeAvatar } from './avatar.js';

// A client's state as pictures: the first that applies of away, sound muted, microphone muted, talking (or
// whispering) and idle, then the channel commander and a mute for this client alone; each says what it means to
// screen readers and as a tooltip.
function clientStates(client, session) {
  const p = client.properties;
  const states = [];
  if (Number(p.away)) states.push(['away', t('flag.away')]);
  else if (Number(p.outputMuted)) states.push(['sound-muted', t('flag.outputMuted')]);
  else if (Number(p.inputMuted)) states.push(['mic-muted', t('flag.inputMuted')]);
  else if (client.whisper) states.push(['client-whisper', t('flag.whisper')]);
  else if (client.talking) states.push(['client-talking', t('flag.talking')]);
  else states.push(['client', t('flag.idle')]);
  if (Number(p.isChannelCommander)) states.push(['commander', t('flag.commander')]);
  if (session.mutedForMe.has(client.id)) states.push(['muted-for-me', t('flag.mutedForMe')]);
  return states;
}

// The picture is the style sheet's (a background, not an element of its own: a tree has thousands of rows).
function Flag({ icon, label }) {
  return html`<span class=${`flag flag-${icon}`} role="img" aria-label=${label} title=${label}></span>`;
}

// A channel's kind as a picture: with a password, full, or open.
function channelState(channel, session) {
  const p = channel.properties;
  if (Number(p.flagPassword) === 1) return ['channel-locked', t('tree.locked')];
  const limit = Number(p.maxclients);
  const unlimited = p.flagMaxclientsUnlimited === undefined || Number(p.flagMaxclientsUnlimited) === 1;
  if (!unlimited && Number.isFinite(limit) && limit >= 0) {
    let inside = 0;
    for (const c of session.tree.clients.values()) if (c.channelId === channel.id) inside += 1;
    if (inside >= limit) return ['channel-full', t('tree.full')];
  }
  return ['channel', t('tree.channel')];
}

function TreeRow({ row, client: app, session, onJoin, onSelectClient, onSelectChannel, selected }) {
  const style = { paddingLeft: `${8 + row.depth * 16}px` };
  if (row.kind === 'channel') {
    const channel = row.item;
    const own = session.ownChannelId === channel.id;
    const [icon, label] = channelState(channel, session);
    const chosen = selected && selected.kind === 'channel' && selected.id === channel.id;
    return html`
      <li class=${`tree-channel${own ? ' own' : ''}${chosen ? ' selected' : ''}`} style=${style} role="none">
        <button class="tree-item" role="treeitem" aria-level=${row.depth + 1} aria-selected=${Boolean(chosen)}
          title=${t('tree.join')} onClick=${() => onSelectChannel(channel.id)}
          onDblClick=${() => onJoin(channel)}
          onKeyDown=${(e) => { if (e.key === 'Enter') onJoin(channel); }}>
          <${Flag} icon=${icon} label=${label} />
          <span class="tree-name" dir="auto">${ServerTree.channelName(channel)}</span>
        </button>
      </li>`;
  }
  const client = row.item;
  const own = client.id === session.ownId;
  const chosen = selected && selected.kind === 'client' && selected.id === client.id;
  const states = clientStates(client, session);
  const away = Number(client.properties.away) && typeof client.properties.awayMessage === 'string'
    ? client.properties.awayMessage : '';
  return html`
    <li class=${`tree-client${client.talking ? ' talking' : ''}${own ? ' own' : ''}${chosen ? ' selected' : ''}`}
      style=${style} role="none">
      <button class="tree-item" role="treeitem" aria-level=${row.depth + 1} aria-selected=${Boolean(chosen)}
        title=${away ? t('client.awayWith', { message: away }) : ''}
        onClick=${() => onSelectClient(client.id)}>
        <${Flag} icon=${states[0][0]} label=${states[0][1]} />
        <span class="tree-name" dir="auto">${ServerTree.clientName(client)}</span>
        ${states.slice(1).map(([icon, label]) => html`<${Flag} icon=${icon} label=${label} />`)}
        <${ClientBadges} client=${app} session=${session} other=${client} className="tree-badges" />
        <${TreeAvatar} client=${app} session=${session} other=${client} />
      </button>
      <${TreeStreams} client=${app} session=${session} clientId=${client.id} depth=${row.depth} />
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
  const [asking, setAsking] = useState('');   // the channel whose deletion waits for the person's yes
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
      <button class="danger" disabled=${!channel} onClick=${() => setAsking(channel.id)}>${t('channel.delete')}</button>
    </div>
    ${channel && asking === channel.id && html`
      <div class="inline-form confirm" role="group" aria-label=${t('channel.deleteAsk', { name: ServerTree.channelName(channel) })}>
        <span dir="auto">${t('channel.deleteAsk', { name: ServerTree.channelName(channel) })}</span>
        <button class="danger" id="channel-delete-confirm" onClick=${async () => { setAsking('');
          onStatus(await client.deleteChannel(session.id, channel.id)); }}>${t('channel.deleteConfirm')}</button>
        <button onClick=${() => setAsking('')}>${t('common.cancel')}</button>
      </div>`}
    ${form === 'create' && html`<${ChannelForm} title=${t('channel.create')} initial=${{}} onSubmit=${create}
      onCancel=${() => setForm(null)} />`}
    ${form === 'edit' && channel && html`<${ChannelForm} title=${t('channel.edit')}
      initial=${{ name: ServerTree.channelName(channel), topic: String(channel.properties.topic ?? '') }}
      onSubmit=${edit} onCancel=${() => setForm(null)} />`}`;
}

// The password prompt of a protected channel: its field takes the focus at every request to join (also when
// the prompt is open already: a second double click on the row has just focused the row), and a password the
// server refused says so and stays to be typed again.
function PasswordPrompt({ request, channel, refused, onJoin, onCancel }) {
  const [password, setPassword] = useState('');
  const field = useRef(null);
  useEffect(() => {
    const take = () => {
      if (!field.current) return;
      field.current.focus();
      field.current.select();
    };
    take();
    // Once more after the gesture that asked ends: the engine may still hand the row the focus of the pointer's
    // last press after the double click was reported.
    const later = setTimeout(take, 0);
    return () => clearTimeout(later);
  }, [request]);
  return html`
    <form class="inline-form password-prompt" onKeyDown=${(e) => { if (e.key === 'Escape') onCancel(); }}
      onSubmit=${(e) => { e.preventDefault(); onJoin(password); }}>
      <label for="channel-password">${t('tree.password', { name: ServerTree.channelName(channel) })}</label>
      <input id="channel-password" type="password" ref=${field} value=${password} autocomplete="off"
        onInput=${(e) => setPassword(e.currentTarget.value)} />
      <button type="submit" class="primary">${t('tree.join')}</button>
      <button type="button" onClick=${onCancel}>${t('common.cancel')}</button>
      ${refused && html`<p class="error" role="alert" id="channel-password-error">${t('tree.wrongPassword',
        { name: ServerTree.channelName(channel) })}</p>`}
    </form>`;
}

// Joining channels: a double click, Return or a panel's button joins; a protected channel asks for its
// password first (a remembered one, the last the server took, is tried before the person is asked). Answers
// the join function and the prompt to show (null while none is open).
export function useChannelJoin(client, session, onStatus) {
  const [asking, setAsking] = useState(null);   // {channel, refused}
  const join = async (channel, secret = null) => {
    const locked = Number(channel.properties.flagPassword) === 1;
    const known = session.channelPasswords.get(channel.id);
    if (locked && secret === null && !known) {
      setAsking({ channel, refused: false });
      return;
    }
    const result = await client.join(session.id, channel.id, secret !== null ? secret : known || '');
    if (result.code === kErrorChannelPassword) {
      setAsking({ channel, refused: true });
      return;
    }
    setAsking(null);
    onStatus(result.error);
  };
  const prompt = asking && html`<${PasswordPrompt} key=${asking.channel.id} request=${asking} channel=${asking.channel}
    refused=${asking.refused} onJoin=${(secret) => join(asking.channel, secret)} onCancel=${() => setAsking(null)} />`;
  return { join, prompt };
}

// The tree is one stop of the Tab key, as a tree widget is: the row that had the focus last (else the first)
// takes it, and the arrow keys, Home and End move among the rows and their buttons.
function useTreeKeys(list) {
  const last = useRef(null);
  const rove = () => {
    const items = list.current ? [...list.current.querySelectorAll('button')] : [];
    const stop = items.includes(last.current) ? last.current : items[0];
    for (const item of items) item.tabIndex = item === stop ? 0 : -1;
  };
  useEffect(rove);
  const onFocusIn = (e) => {
    if (e.target.tagName !== 'BUTTON') return;
    last.current = e.target;
    rove();
  };
  const onKeyDown = (e) => {
    const items = [...e.currentTarget.querySelectorAll('button')];
    const at = items.indexOf(document.activeElement);
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[e.key];
    if (to === undefined || at < 0 || items.length === 0) return;
    e.preventDefault();
    items[Math.max(0, Math.min(items.length - 1, to))].focus();
  };
  return { onFocusIn, onKeyDown };
}

export function ChannelTree({ client, session, selected, onSelect, onJoin, prompt, onStatus }) {
  const list = useRef(null);
  const keys = useTreeKeys(list);
  const selectChannel = (id) => {
    onSelect({ kind: 'channel', id });
    client.requestDescription(session.id, id);
  };
  const chosenChannel = selected && selected.kind === 'channel' && session.tree.channels.has(selected.id) ? selected.id : '';
  return html`
    <section class="tree" aria-label=${t('tree.label')}>
      <${ChannelTools} client=${client} session=${session} selected=${chosenChannel} onStatus=${onStatus} />
      <ul class="tree-list" role="tree" aria-label=${t('tree.label')} ref=${list} onKeyDown=${keys.onKeyDown}
        onFocusCapture=${keys.onFocusIn}>${session.tree.rows().map((row) => html`
        <${TreeRow} key=${row.key} row=${row} client=${client} session=${session} onJoin=${(channel) => onJoin(channel)}
          onSelectClient=${(id) => onSelect({ kind: 'client', id })} onSelectChannel=${selectChannel}
          selected=${selected} />`)}
      </ul>
      ${session.tree.channels.size === 0 && (session.reconnect || session.dead) && html`
        <p class="muted tree-note" id="tree-note">${t(session.reconnect ? 'tree.lost' : 'tree.notConnected')}</p>`}
      ${prompt}
    </section>`;
}
