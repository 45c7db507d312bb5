// The frameless window's own title bar: the title, and the buttons that minimise, maximise and close it.
import { t } from '../i18n.js';
import { html, callWindow } from './controls.js';

export function TitleBar({ title }) {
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
