// The administration's groups: a group's members or channel assignments, and its permissions.
import { useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { GroupKind, grantableGroups } from '../admin.js';
import { ServerTree } from '../tree.js';
import { html, Field, Choice } from './controls.js';
import { groupOptions, chosenOf, clientName, useLoad } from './admin_panel.js';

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

export function GroupsSection({ admin, session, onStatus }) {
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
