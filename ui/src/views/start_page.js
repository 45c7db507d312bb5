// The start page: the way to the connect dialog and the recent servers, each by its name with its address and
// a button that takes it off the list.
import { useEffect } from 'preact/hooks';
import { t } from '../i18n.js';
import { formatAddress } from '../address.js';
import { html } from './controls.js';

export function StartPage({ client, onConnect, onRecent }) {
  useEffect(() => { document.querySelector('.start-connect')?.focus(); }, []);
  return html`
    <main class="start" id="velmora-start">
      <h1 class="start-name">Velmora</h1>
      <p class="start-lead">${t('start.lead')}</p>
      <button class="primary start-connect" onClick=${onConnect}>${t('start.connect')}</button>
      ${client.recent.length > 0 && html`
        <section class="recent" aria-label=${t('start.recent')}>
          <h2>${t('start.recent')}</h2>
          <ul>${client.recent.map((r) => {
            const address = formatAddress(r);
            return html`
            <li key=${address} class="recent-entry"><button class="recent-server"
              aria-label=${t('start.connectTo', { name: r.name || address })} onClick=${() => onRecent(r)}>
              <span class="recent-name" dir="auto">${r.name || address}</span>
              ${r.name && html`<span class="recent-address" dir="auto">${address}</span>`}</button>
              <button class="recent-forget" aria-label=${t('start.forgetNamed', { name: r.name || address })}
                title=${t('start.forgetNamed', { name: r.name || address })} onClick=${() => client.forgetRecent(r)}>
                ${t('start.forget')}</button></li>`;
          })}</ul>
        </section>`}
    </main>`;
}
