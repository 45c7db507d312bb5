// The row of tabs: the start page, one tab per server connection, a new connection, the settings.
import { t } from '../i18n.js';
import { html } from './controls.js';

export const kHome = 0;   // the tab id of the start page
export const kSettings = -1;   // the tab id of the settings

export function Tabs({ client, active, onSelect, onConnect }) {
  return html`
    <nav class="tabs" role="tablist" aria-label=${t('tabs.label')}>
      <button role="tab" class="tab" aria-selected=${active === kHome} onClick=${() => onSelect(kHome)}>
        ${t('tabs.home')}</button>
      ${[...client.sessions.values()].map((s) => html`
        <button role="tab" class="tab" key=${s.id} aria-selected=${active === s.id} data-status=${s.status}
          onClick=${() => onSelect(s.id)}><span dir="auto">${s.title}</span></button>`)}
      <button class="tab tab-new" aria-label=${t('connect.open')} title=${t('connect.open')}
        onClick=${onConnect}>+</button>
      <button role="tab" class="tab tab-settings" aria-selected=${active === kSettings}
        onClick=${() => onSelect(kSettings)}>${t('settings.title')}</button>
    </nav>`;
}
