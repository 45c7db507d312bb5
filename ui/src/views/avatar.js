// A client's pictures as the server announces them, for the client panel and the tree's rows: its avatar (the
// image cache's copy of the one on the server, asked for again when the server names another picture, its
// digest; without one, its account's avatar as its account property names it) and the badges its account shows.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { html, Icon, ServerImage } from './controls.js';

const textOf = (value) => (typeof value === 'string' ? value : '');

export function useClientAvatar(client, session, other) {
  const [avatar, setAvatar] = useState(null);
  const clientId = other ? other.id : 0;
  const digest = other ? textOf(other.properties.flagAvatar) : '';
  const account = other ? textOf(other.properties.myvelmoraAvatar) : '';
  useEffect(() => {
    let current = true;
    setAvatar(null);
    const take = (a) => { if (current) setAvatar(a); };
    if (digest !== '') client.clientAvatar(session.id, clientId, digest).then(take).catch(() => {});
    else if (account !== '') client.clientAccountAvatar(account).then(take).catch(() => {});
    return () => { current = false; };
  }, [clientId, digest, account]);
  return avatar;
}

// The badges the client's account shows ({uuid, name, url}), read again when the server announces another list or
// the catalogue changes.
export function useClientBadges(client, session, other) {
  const [badges, setBadges] = useState([]);
  const clientId = other ? other.id : 0;
  const signed = other ? textOf(other.properties.signedBadges) : '';
  const catalogue = client.badgeCatalogueVersion;
  useEffect(() => {
    let current = true;
    setBadges([]);
    if (signed !== '') {
      client.clientBadges(session.id, clientId).then((b) => { if (current) setBadges(b); }).catch(() => {});
    }
    return () => { current = false; };
  }, [clientId, signed, catalogue]);
  return badges;
}

// The small picture at the end of a client's row: nothing while the client has no avatar or it is not there.
export function TreeAvatar({ client, session, other }) {
  const avatar = useClientAvatar(client, session, other);
  return html`<${ServerImage} className="tree-avatar" src=${avatar} />`;
}

// The panel's picture: the generic one while there is none.
export function PanelAvatar({ client, session, other }) {
  const avatar = useClientAvatar(client, session, other);
  return html`<${ServerImage} className="avatar" src=${avatar} fallback=${html`<${Icon} name="avatar" className="avatar" />`} />`;
}

// The client's badges as their pictures, named for a screen reader and each by its tooltip; nothing while it shows
// none.
export function ClientBadges({ client, session, other, className }) {
  const badges = useClientBadges(client, session, other).filter((b) => b.url !== '');
  if (badges.length === 0) return null;
  return html`<span class=${className} role="img"
    aria-label=${t('client.badges', { names: badges.map((b) => b.name).join(', ') })}>
    ${badges.map((b) => html`<${ServerImage} key=${b.uuid} className="client-badge" src=${b.url} title=${b.name} />`)}</span>`;
}
