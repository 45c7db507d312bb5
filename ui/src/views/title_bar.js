// The frameless window's own title bar: the title, and the buttons that minimise, maximise and close it. Close
// goes the road of the window manager's close: the native side keeps the window while something would be lost
// and the page asks over the window, about running file transfers first (their end also ends the connections),
// else about the live connections. Kept open, nothing ends; closed, every connection says goodbye before the
// window goes.
import { t, tn } from '../i18n.js';
import { html, callWindow, focusOnce } from './controls.js';

// The native side kept the window open because connections run: the person ends them and closes, or keeps the
// window (and the connections). Cancel has the focus, so a stray Return ends nothing.
export function CloseQuestion({ client, onClose }) {
  if (!client || !client.closeAsked) return null;
  const cancel = () => client.answerCloseAsked();
  const count = Math.max(1, client.liveConnections());
  return html`
    <div class="overlay" onKeyDown=${(e) => { if (e.key === 'Escape') cancel(); }}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="close-question" id="close-dialog">
        <p id="close-question">${tn('window.closeAsk', count)}</p>
        <div class="dialog-buttons">
          <button id="close-cancel" ref=${focusOnce} onClick=${cancel}>${t('common.cancel')}</button>
          <button class="danger" id="close-anyway" onClick=${onClose}>${t('window.closeAnyway')}</button>
        </div>
      </div>
    </div>`;
}

// The native side kept the window open because file transfers run: the person ends them and closes, or keeps
// the window (and the transfers) going. Keep open has the focus, so a stray Return ends nothing.
export function TransfersOnClose({ client, onEndAndClose }) {
  if (!client || !client.transfersOnClose) return null;
  const keep = () => client.answerTransfersOnClose(false).catch(() => {});
  return html`
    <div class="overlay" onKeyDown=${(e) => { if (e.key === 'Escape') keep(); }}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="close-transfers-question"
        id="close-transfers-dialog">
        <p id="close-transfers-question">${t('window.transfersAsk')}</p>
        <div class="dialog-buttons">
          <button id="close-transfers-keep" ref=${focusOnce} onClick=${keep}>${t('window.keepOpen')}</button>
          <button class="danger" id="close-transfers-end" onClick=${onEndAndClose}>${t('window.endTransfers')}</button>
        </div>
      </div>
    </div>`;
}

// Ends the transfers that held the close back, then closes as a confirmed close does.
export async function closeEndingTransfers(client, closeWindow) {
  await client.answerTransfersOnClose(true).catch(() => {});
  await closeAfterGoodbyes(client, closeWindow);
}

// The confirmed close: the program first takes the confirmation and stops taking the links of later starts (one
// would reach this page on its way out and be lost; the start waits for the program's end and opens the link
// itself), then every connection says goodbye, then the window goes.
export async function closeAfterGoodbyes(client, closeWindow = () => callWindow('close')) {
  if (client) {
    client.answerCloseAsked();
    await client.api.call('beginClose').catch(() => {});
    await client.disconnectAll();
  }
  closeWindow();
}

export function TitleBar({ title, client }) {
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
    </header>
    <${CloseQuestion} client=${client} onClose=${() => closeAfterGoodbyes(client)} />
    <${TransfersOnClose} client=${client} onEndAndClose=${() => closeEndingTransfers(client)} />`;
}
