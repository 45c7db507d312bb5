// The own channel's files: the folder shown, its entries and the transfers started from it.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { FileBrowser, parentPath } from '../files.js';
import { html, useClient, sizeText } from './controls.js';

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

export function FilesPanel({ client, session, onStatus }) {
  const channelId = session.ownChannelId;
  const [browser] = useState(() => new FileBrowser(client.api, (code) => client.errorText(code), session.id,
    channelId));
  useClient(browser);
  const [folderName, setFolderName] = useState('');
  const [renaming, setRenaming] = useState(null);
  const [newName, setNewName] = useState('');
  const [asking, setAsking] = useState(null);   // the entry whose deletion waits for the person's yes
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
          ${asking === entry.name ? html`
            <span class="confirm" role="group" aria-label=${t('files.deleteAsk', { name: entry.name })}>
              <span dir="auto">${t('files.deleteAsk', { name: entry.name })}</span>
              <button class="danger" id="files-delete-confirm" onClick=${async () => { setAsking(null);
                onStatus(await browser.remove([entry.name])); }}>${t('files.deleteConfirm')}</button>
              <button onClick=${() => setAsking(null)}>${t('common.cancel')}</button>
            </span>`
            : html`<button class="danger" onClick=${() => setAsking(entry.name)}>${t('files.delete')}</button>`}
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
