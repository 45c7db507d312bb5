// The panel of a server's information: its icon and name, version and platform, how long it has run, the
// clients online, and the own connection's ping and packet loss; asked of the server again when it opens.
import { useEffect } from 'preact/hooks';
import { t } from '../i18n.js';
import { iconUrl } from '../images.js';
import { durationText } from '../present.js';
import { html, Icon, ServerImage, useNow } from './controls.js';

export function ServerInfo({ client, session, onStatus, onClose }) {
  useEffect(() => { client.refreshServer(session.id).then((error) => error && onStatus(error)).catch(() => {}); }, [session.id]);
  const now = useNow(1000);
  const s = session.server;
  const uptime = session.uptime(now);
  const own = session.ownConnection;
  const online = Number(s.clientsOnline);
  const most = Number(s.maxClients);
  const text = (value) => (typeof value === 'string' && value !== '' ? value : '-');
  return html`
    <section class="server-info" aria-labelledby="server-info-title" id="server-info">
      <div class="server-info-head">
        <${ServerImage} className="server-icon" src=${iconUrl(session.id, s.iconId)}
          fallback=${html`<${Icon} name="server" className="server-icon" />`} />
        <h3 id="server-info-title" dir="auto">${session.serverName}</h3>
        <button onClick=${onClose}>${t('common.close')}</button>
      </div>
      <dl class="client-details">
        <dt>${t('server.version')}</dt><dd dir="auto">${text(s.version)}</dd>
        <dt>${t('server.platform')}</dt><dd dir="auto">${text(s.platform)}</dd>
        <dt>${t('server.uptime')}</dt><dd>${uptime === null ? '-' : durationText(uptime, t)}</dd>
        <dt>${t('server.online')}</dt><dd>${Number.isFinite(online) ? (Number.isFinite(most) && most > 0
          ? t('server.onlineOf', { count: online, most }) : String(online)) : '-'}</dd>
        <dt>${t('server.ping')}</dt><dd>${own.ping === null ? '-' : `${Math.round(own.ping)} ms`}</dd>
        <dt>${t('server.loss')}</dt><dd>${own.loss === null ? '-' : `${(own.loss * 100).toFixed(1)} %`}</dd>
      </dl>
    </section>`;
}
