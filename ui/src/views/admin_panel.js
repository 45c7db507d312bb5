// A server's administration: its bans, privilege keys, temporary passwords, groups and client database.
import { useEffect, useState } from 'preact/hooks';
import { t, tn } from '../i18n.js';
import { grantableGroups } from '../admin.js';
import { html, useClient, Field, Choice } from './controls.js';
import { GroupsSection } from './admin_groups.js';

function durationText(seconds) {
  return seconds === 0 ? t('admin.forever') : t('admin.seconds', { count: seconds });
}

export const groupOptions = (groups) => groups.map((g) => ({ value: g.id, text: g.name }));
// The chosen value, or the first option's while none is chosen.
export const chosenOf = (value, options) => value || (options[0] ? options[0].value : '');
export const clientName = (c) => c.lastNickname || c.uid;

// Shows the section's first loading error.
export function useLoad(load, onStatus, keys) {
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
          <span class="muted">${tn('admin.connections', c.totalConnections)}</span>
          <button class="danger" aria-label=${t('admin.deleteClientNamed', { name: clientName(c) })}
            onClick=${async () => onStatus(await admin.removeClient(c.id))}>${t('admin.deleteClient')}</button>
        </li>`)}
      </ul>
      ${database.total > database.list.length && html`
        <p class="muted">${t('admin.moreClients', { shown: database.list.length, total: database.total })}</p>`}`}`;
}

// The server's administration; what the person may not do the server refuses, and its refusal is shown.
export function AdminPanel({ client, session, onStatus }) {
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
