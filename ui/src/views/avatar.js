// A client's avatar as the server announces it: the image cache's copy, asked for again when the server names
// another picture (its digest), for the client panel and the tree's rows.
import { useEffect, useState } from 'preact/hooks';
import { html, Icon, ServerImage } from './controls.js';

export function useClientAvatar(client, session, other) {
  const [avatar, setAvatar] = useState(null);
  const clientId = other ? other.id : 0;
  const digest = other && typeof other.properties.flagAvatar === 'string' ? other.properties.flagAvatar : '';
  useEffect(() => {
    let current = true;
    setAvatar(null);
    if (digest !== '') {
      client.clientAvatar(session.id, clientId, digest).then((a) => { if (current) setAvatar(a); }).catch(() => {});
    }
    return () => { current = false; };
  }, [clientId, digest]);
  return avatar;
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
