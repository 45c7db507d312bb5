// The frameless window's own title bar: the title, and the buttons that minimise, maximise and close it. Close
// goes the road of the window manager's close: the native side keeps the window while something would be lost
// and the page asks over the window, about running file transfers first (their end also ends the connections),
// else about the live connections. Kept open, nothing ends; closed, every connection says goodbye before the
// window goes. Below it stands the question of every end that would cut what runs.
import { t, tn } from '../i18n.js';
import { html, callWindow, focusOnce } from './controls.js';
import { Cause, Kind, Road } from '../ends.js';

// What an end would cut, one line each: "song.ogg: downloading from Velmora test server".
function Running({ question }) {
  const lines = question.cause === Cause.Connections ? question.servers
    : question.transfers.map((r) => (r.kind === Kind.Avatar ? t('ends.avatar') : t(`ends.${r.kind}`, r)));
  if (lines.length === 0) return null;
  return html`<ul class="dialog-list">${lines.map((line) => html`<li dir="auto">${line}</li>`)}</ul>`;
}

// Each road's question: its text, its element ids, and its two answers (the safe one first and focused, so a
// stray Return ends nothing).
function wordsOf(question) {
  const count = question.cause === Cause.Connections ? question.servers.length : question.transfers.length;
  if (question.road === Road.Disconnect) {
    return { id: 'disconnect', ask: tn('talk.transfersAsk', count), keep: t('talk.stayConnected'),
      end: t('talk.endTransfers') };
  }
  if (question.road === Road.Restart) {
    return { id: 'restart', ask: question.cause === Cause.Connections ? t('update.connectionsAsk') : t('update.transfers'),
      keep: t('common.cancel'), end: t('update.restartAnyway') };
  }
  return question.cause === Cause.Connections
    ? { id: 'close', ask: tn('window.closeAsk', count), keep: t('common.cancel'), end: t('window.closeAnyway'),
      keepId: 'close-cancel', endId: 'close-anyway' }
    : { id: 'close-transfers', ask: t('window.transfersAsk'), keep: t('window.keepOpen'), end: t('window.endTransfers') };
}

// The one question of an end that would cut what runs (ends.js), over the window whichever tab is shown: the
// person ends what runs and goes ahead, or keeps everything as it is.
export function EndQuestion({ client }) {
  const question = client && client.ends ? client.ends.question : null;
  if (!question) return null;
  const words = wordsOf(question);
  const keep = () => client.ends.answer(false).catch(() => {});
  return html`
    <div class="overlay" key=${words.id} onKeyDown=${(e) => { if (e.key === 'Escape') keep(); }}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby=${`${words.id}-question`}
        id=${`${words.id}-dialog`}>
        <p id=${`${words.id}-question`}>${words.ask}</p>
        <${Running} question=${question} />
        <div class="dialog-buttons">
          <button id=${words.keepId || `${words.id}-keep`} ref=${focusOnce} onClick=${keep}>${words.keep}</button>
          <button class="danger" id=${words.endId || `${words.id}-end`}
            onClick=${() => client.ends.answer(true).catch(() => {})}>${words.end}</button>
        </div>
      </div>
    </div>`;
}

// The confirmed close: every connection says goodbye before the window goes (ends.js).
export async function closeAfterGoodbyes(client, closeWindow = () => callWindow('close')) {
  if (client) await client.ends.closeWithGoodbyes(closeWindow);
  else closeWindow();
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
    <${EndQuestion} client=${client} />`;
}
