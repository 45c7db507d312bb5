// The own channel's files: the folder shown and its entries, and the connection's transfers, which stay listed
// while the person looks at the chat, opens another channel or loads the page again.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { filesOf, parentPath } from '../files.js';
import { openLinks } from '../chat_attachments.js';
import { html, useClient, sizeText } from './controls.js';

// What a transfer says once it ended: where a download went, that an upload is in the list, or why it failed.
export function transferOutcome(transfer) {
  if (transfer.state === 'running') return `${sizeText(Math.round(transfer.bytesPerSecond))}/s`;
  if (transfer.state === 'failed') return transfer.error || t('files.failed');
  if (transfer.state !== 'done') return t(`files.${transfer.state}`);
  if (transfer.upload) return t('files.uploaded', { name: transfer.name });
  return transfer.path ? t('files.savedTo', { path: transfer.path }) : t('files.done');
}

// `notOpened`: what the desktop showed when it did not open the download (undefined: it did, or was not asked).
export function Transfer({ client, browser, transfer, onStatus }) {
  const label = t(transfer.upload ? 'files.uploading' : 'files.downloading', { name: transfer.name });
  // The desktop opens a finished download, or shows it in its folder.
  const links = !transfer.upload && transfer.state === 'done' ? openLinks(transfer.path) : null;
  const notOpened = links ? client.notOpened.get(transfer.path) : undefined;
  const asked = () => client.forgetNotOpened(transfer.path);
  return html`
    <li class=${`transfer ${transfer.state}`}>
      <span dir="auto">${transfer.state === 'running' ? label : transfer.name}</span>
      <progress max=${transfer.size || 1} value=${transfer.done} aria-label=${label}></progress>
      <span class=${transfer.state === 'failed' ? 'transfer-outcome error' : 'transfer-outcome'} dir="auto"
        title=${transfer.path || undefined}
        role=${transfer.state === 'running' ? undefined : 'status'}>${transferOutcome(transfer)}</span>
      ${links && html`
        <a data-open=${transfer.key} href=${links.open} target="_blank" rel="noopener" onClick=${asked}>${t('files.open')}</a>
        <a data-folder=${transfer.key} href=${links.folder} target="_blank" rel="noopener" onClick=${asked}>${t('files.showFolder')}</a>`}
      ${transfer.savedAs && html`<span class="transfer-note" role="status" dir="auto"
        >${t('files.keptBoth', { name: transfer.name, saved: transfer.savedAs })}</span>`}
      ${notOpened !== undefined && html`<span class="transfer-not-opened error" role="alert" dir="auto">
        ${notOpened.folderShown ? t('files.notOpenedFolderShown') : t('files.notOpened')}</span>`}
      ${transfer.state === 'running' && html`
        <button onClick=${async () => onStatus(await browser.cancel(transfer.key))}>${t('common.cancel')}</button>`}
    </li>`;
}

export function FilesPanel({ client, session, onStatus }) {
  const files = filesOf(client, session);
  const browser = files.browser(session.ownChannelId);
  useClient(files);
  const transfers = files.shown();
  const [downloads, setDownloads] = useState('');
  useEffect(() => { client.downloadFolder().then(setDownloads).catch(() => {}); }, [client]);
  const [folderName, setFolderName] = useState('');
  const [renaming, setRenaming] = useState(null);
  const [newName, setNewName] = useState('');
  const [asking, setAsking] = useState(null);   // the entry whose deletion waits for the person's yes
  useEffect(() => { browser.list(browser.path).then(onStatus); }, [browser]);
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
      ${transfers.length > 0 && html`
        <ul class="transfers" aria-label=${t('files.transfers')}>
          ${transfers.map(({ browser: from, transfer }) => html`
            <${Transfer} key=${transfer.key} client=${client} browser=${from} transfer=${transfer} onStatus=${onStatus} />`)}
        </ul>`}
      <ul class="files-list">${browser.entries.map((entry) => html`
        <li key=${entry.name} class=${entry.name === browser.fresh ? 'files-entry fresh' : 'files-entry'}>
          ${entry.folder ? html`<button class="link files-name" onClick=${async () =>
            onStatus(await browser.list(`${browser.path.replace(/\/$/, '')}/${entry.name}`))}>
            <span dir="auto">${entry.name}/</span></button>`
            : html`<span class="files-name" dir="auto">${entry.name}</span>`}
          <span class="files-size">${entry.folder ? '' : sizeText(entry.size)}</span>
          ${!entry.folder && html`<button onClick=${async () => browser.download(entry.name,
            downloads || await client.downloadFolder().catch(() => ''))}>${t('files.download')}</button>`}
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
    </section>`;
}
