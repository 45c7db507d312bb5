// The bookmarks page: the folders and their bookmarks in the person's order (each bookmark by its label, with
// its address and nickname), a new folder, a new bookmark (server address, nickname, server password, default
// channel, label, whether it connects muted), editing, moving and deleting one, renaming and moving a folder, and
// Connect. Every text from the service or the person is shown as text.
//
// The form's fields are not controlled by page state: their values are read when the form is sent, and the
// password field is emptied once the call returned, so no password outlives its call in the page. What was typed
// into the other fields stays with the model (form_drafts.js) until the form is saved or cancelled: the form
// comes back filled after a look at another tab.
import { t } from '../i18n.js';
import { html, useModel } from './controls.js';
import { submitForm } from './account.js';
import { Bookmarks, addressText, keepsPasswords } from '../bookmarks_state.js';

const models = new WeakMap();   // one model per page API, however often the page is opened

export function bookmarksOf(client) {
  let model = models.get(client.api);
  if (!model) {
    model = new Bookmarks(client.api);
    models.set(client.api, model);
  }
  return model;
}

function Input({ id, name, label, value = '', type = 'text', placeholder = '', onInput }) {
  return html`
    <label class="field" for=${id}><span>${label}</span>
      <input id=${id} name=${name} type=${type} defaultValue=${value} placeholder=${placeholder}
        autocomplete="off" spellcheck=${false} data-secret=${type === 'password' ? true : undefined}
        onInput=${onInput} />
    </label>`;
}

// A switch of the form, read with its other values (true when on).
function Check({ id, name, label, checked = false }) {
  return html`
    <label class="check" for=${id}>
      <input type="checkbox" id=${id} name=${name} defaultChecked=${checked} />
      ${label}</label>`;
}

// A form's Cancel and its submit button (busy while a change is out).
function FormButtons({ model, id, submit }) {
  return html`
    <div class="dialog-buttons">
      <button type="button" onClick=${() => model.close()}>${t('common.cancel')}</button>
      <button type="submit" class="primary" id=${id} disabled=${model.busy !== ''}>${submit}</button>
    </div>`;
}

// The folder an entry goes to: the top level or any folder it may go into, the one it is shown in chosen.
// Not controlled by page state either: the choice is read with the form's other values.
function FolderChoice({ model, id, uuid }) {
  const place = model.placeOf(uuid);
  return html`
    <label class="field" for=${id}><span>${t('bookmarks.folder')}</span>
      <select id=${id} name="folder">
        <option value="" selected=${place === ''}>${t('bookmarks.topLevel')}</option>
        ${model.targetsFor(uuid).map((f) => html`
          <option value=${f.uuid} selected=${place === f.uuid}>${f.path.join(' / ')}</option>`)}
      </select>
    </label>`;
}

function RenameForm({ model }) {
  const { uuid } = model.form;
  const folder = model.folder(uuid);
  return html`
    <form class="bookmark-form" id="bookmark-rename-form" key=${uuid} aria-label=${t('bookmarks.renameFolder')}
      ...${model.typed.formProps(`folder:${uuid}`)}
      onSubmit=${(e) => { e.preventDefault(); submitForm(e.currentTarget, (v) => model.saveFolder({ ...v, uuid })).catch(() => {}); }}>
      <h3>${t('bookmarks.renameFolder')}</h3>
      <${Input} id="bookmark-folder-name" name="name" label=${t('bookmarks.folderName')} value=${folder ? folder.name : ''} />
      <${FolderChoice} model=${model} id="bookmark-folder-place" uuid=${uuid} />
      <${FormButtons} model=${model} id="bookmark-folder-submit" submit=${t('bookmarks.save')} />
    </form>`;
}

function FolderForm({ model }) {
  if (model.form.uuid !== '') return html`<${RenameForm} model=${model} />`;
  const parent = model.folder(model.form.parentId);
  return html`
    <form class="bookmark-form" id="bookmark-folder-form" aria-label=${t('bookmarks.newFolder')}
      ...${model.typed.formProps('folder:new')}
      onSubmit=${(e) => { e.preventDefault(); submitForm(e.currentTarget, (v) => model.addFolder({ ...v, parentId: model.form.parentId })).catch(() => {}); }}>
      <h3>${t('bookmarks.newFolder')}</h3>
      ${parent && html`<p class="bookmark-parent" dir="auto">${t('bookmarks.inFolder', { name: parent.name })}</p>`}
      <${Input} id="bookmark-folder-name" name="name" label=${t('bookmarks.folderName')} />
      <${FormButtons} model=${model} id="bookmark-folder-submit" submit=${t('bookmarks.addFolder')} />
    </form>`;
}

function BookmarkForm({ model }) {
  const { uuid, parentId } = model.form;
  const edited = uuid !== '' ? model.bookmark(uuid) : null;
  const parent = model.folder(parentId);
  const title = edited ? t('bookmarks.edit') : t('bookmarks.newBookmark');
  // A saved password stays only while the address names the server it was typed for; for another one the
  // fields ask for it again.
  const kept = !edited || keepsPasswords(edited, model.formAddress ?? addressText(edited));
  const saved = (has) => (!has ? '' : kept ? t('bookmarks.passwordKept') : t('bookmarks.passwordAgain'));
  // A new key per bookmark: the uncontrolled fields start from that bookmark's values.
  return html`
    <form class="bookmark-form" id="bookmark-form" key=${uuid || 'new'} aria-label=${title}
      ...${model.typed.formProps(`bookmark:${uuid || 'new'}`)}
      onSubmit=${(e) => { e.preventDefault(); submitForm(e.currentTarget, (v) => model.saveBookmark({ ...v, uuid, parentId })).catch(() => {}); }}>
      <h3>${title}</h3>
      ${!edited && parent && html`<p class="bookmark-parent" dir="auto">${t('bookmarks.inFolder', { name: parent.name })}</p>`}
      <${Input} id="bookmark-address" name="address" label=${t('bookmarks.address')}
        value=${edited ? addressText(edited) : ''} onInput=${(e) => model.typeAddress(e.currentTarget.value)} />
      <${Input} id="bookmark-name" name="name" label=${t('bookmarks.label')} value=${edited ? edited.name : ''}
        placeholder=${t('bookmarks.labelHint')} />
      <${Input} id="bookmark-nickname" name="nickname" label=${t('bookmarks.nickname')}
        value=${edited ? edited.nickname : ''} />
      <${Input} id="bookmark-password" name="password" type="password" label=${t('bookmarks.password')}
        placeholder=${saved(edited && edited.hasPassword)} />
      <${Input} id="bookmark-channel" name="channel" label=${t('bookmarks.channel')}
        value=${edited ? edited.channel : ''} />
      <${Input} id="bookmark-channel-password" name="channelPassword" type="password"
        label=${t('bookmarks.channelPassword')}
        placeholder=${saved(edited && edited.hasChannelPassword)} />
      <${Check} id="bookmark-connect-muted" name="connectMuted" label=${t('bookmarks.connectMuted')}
        checked=${edited ? edited.connectMuted : false} />
      ${edited && html`<${FolderChoice} model=${model} id="bookmark-place" uuid=${uuid} />`}
      <${FormButtons} model=${model} id="bookmark-submit" submit=${edited ? t('bookmarks.save') : t('bookmarks.add')} />
    </form>`;
}

function DeleteButton({ model, uuid, name }) {
  if (model.confirming === uuid) {
    return html`
      <span class="bookmark-confirm" role="group" aria-label=${t('bookmarks.deleteAsk', { name })}>
        <button class="danger" id=${`bookmark-delete-yes-${uuid}`} disabled=${model.busy !== ''}
          onClick=${() => model.remove(uuid)}>${t('bookmarks.deleteYes')}</button>
        <button onClick=${() => model.confirmDelete('')}>${t('common.cancel')}</button>
      </span>`;
  }
  return html`<button class="bookmark-delete" aria-label=${t('bookmarks.deleteNamed', { name })}
    onClick=${() => model.confirmDelete(uuid)}>${t('bookmarks.delete')}</button>`;
}

// Up and down among the entry's siblings; the first cannot go up, the last not down.
function MoveButtons({ model, uuid, name, first, last }) {
  const busy = model.busy !== '';
  return html`
    <button class="bookmark-up" aria-label=${t('bookmarks.moveUpNamed', { name })} disabled=${busy || first}
      onClick=${() => model.moveUp(uuid)}>${t('bookmarks.moveUp')}</button>
    <button class="bookmark-down" aria-label=${t('bookmarks.moveDownNamed', { name })} disabled=${busy || last}
      onClick=${() => model.moveDown(uuid)}>${t('bookmarks.moveDown')}</button>`;
}

function BookmarkRow({ model, bookmark, onConnect, first, last }) {
  const label = bookmark.name || addressText(bookmark);
  return html`
    <li class="bookmark" key=${bookmark.uuid} data-uuid=${bookmark.uuid}>
      <span class="bookmark-name" dir="auto">${label}</span>
      <span class="bookmark-address" dir="auto">${addressText(bookmark)}</span>
      ${bookmark.nickname && html`<bdi class="bookmark-nickname">${bookmark.nickname}</bdi>`}
      <span class="bookmark-actions">
        <${MoveButtons} model=${model} uuid=${bookmark.uuid} name=${label} first=${first} last=${last} />
        <button class="primary bookmark-connect" aria-label=${t('bookmarks.connectTo', { name: label })}
          disabled=${model.busy !== ''} onClick=${() => onConnect(bookmark.uuid)}>${t('bookmarks.connect')}</button>
        <button class="bookmark-edit" aria-label=${t('bookmarks.editNamed', { name: label })}
          onClick=${() => model.open('bookmark', bookmark.uuid)}>${t('bookmarks.editShort')}</button>
        <${DeleteButton} model=${model} uuid=${bookmark.uuid} name=${label} />
      </span>
    </li>`;
}

function FolderRow({ model, folder: f, onConnect, first, last }) {
  return html`
    <li class="bookmark-folder" key=${f.uuid} data-uuid=${f.uuid}>
      <div class="bookmark-folder-head">
        <span class="bookmark-folder-name" dir="auto">${f.name}</span>
        <span class="bookmark-actions">
          <${MoveButtons} model=${model} uuid=${f.uuid} name=${f.name} first=${first} last=${last} />
          <button class="bookmark-add-here" aria-label=${t('bookmarks.addIn', { name: f.name })}
            onClick=${() => model.open('bookmark', '', f.uuid)}>${t('bookmarks.add')}</button>
          <button class="bookmark-rename" aria-label=${t('bookmarks.renameNamed', { name: f.name })}
            onClick=${() => model.open('folder', f.uuid)}>${t('bookmarks.rename')}</button>
          <${DeleteButton} model=${model} uuid=${f.uuid} name=${f.name} />
        </span>
      </div>
      <${Level} model=${model} parentId=${f.uuid} onConnect=${onConnect} />
    </li>`;
}

// One level of the tree: its folders (each with its own level inside) and bookmarks, in the person's order.
// The model shows every entry in one place only, so the tree has no loop.
function Level({ model, parentId, onConnect }) {
  const children = model.childrenOf(parentId);
  return html`
    <ul class="bookmark-list">
      ${children.map(({ kind, entry }, i) => {
        const place = { model, onConnect, first: i === 0, last: i === children.length - 1 };
        return kind === 'folder' ? html`<${FolderRow} key=${entry.uuid} folder=${entry} ...${place} />`
          : html`<${BookmarkRow} key=${entry.uuid} bookmark=${entry} ...${place} />`;
      })}
    </ul>`;
}

function Message({ model }) {
  const m = model.message;
  if (!m) return null;
  const shown = t(m.key, m.values);
  return m.error ? html`<p class="error" role="alert" id="bookmarks-message" dir="auto">${shown}</p>`
    : html`<p class="notice" role="status" id="bookmarks-message" dir="auto">${shown}</p>`;
}

// The page from the model alone (no hooks), so its every state can be drawn under node.
export function BookmarksPanel({ model, onConnect }) {
  // An open form is the way to the first entry: "No bookmarks yet" would stand under it.
  const empty = model.loaded && model.folders.length === 0 && model.bookmarks.length === 0;
  return html`
    <main class="bookmarks" aria-labelledby="bookmarks-title">
      <h2 id="bookmarks-title">${t('bookmarks.title')}</h2>
      <div class="bookmarks-toolbar">
        <button id="bookmarks-new-folder" onClick=${() => model.open('folder')}>${t('bookmarks.newFolder')}</button>
        <button id="bookmarks-new" class="primary" onClick=${() => model.open('bookmark')}>${t('bookmarks.newBookmark')}</button>
      </div>
      <${Message} model=${model} />
      ${model.form && (model.form.kind === 'folder' ? html`<${FolderForm} model=${model} />`
        : html`<${BookmarkForm} model=${model} />`)}
      ${empty ? !model.form && html`<p class="bookmarks-empty">${t('bookmarks.empty')}</p>`
        : html`<${Level} model=${model} parentId="" onConnect=${onConnect} />`}
      ${model.busy === 'connect' && html`<p class="progress" role="status">${t('status.connecting')}</p>`}
    </main>`;
}

// The window's page: Connect opens the new connection's tab once it started.
export function BookmarksPage({ client, onConnected }) {
  const model = bookmarksOf(client);
  useModel(model);
  const connect = (uuid) => model.connect(uuid, client).then((session) => { if (session) onConnected(session.id); });
  return html`<${BookmarksPanel} model=${model} onConnect=${connect} />`;
}
