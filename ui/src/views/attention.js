// What reaches a person outside the tab they look at: a request to watch the own share comes as a desktop
// notification while the window is not in front (another window has the focus), and marks its server tab while
// another tab is shown; a tab whose server stopped answering, or whose connection is being tried again, is marked
// too.
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n.js';
import { ServerTree } from '../tree.js';

// The requests to watch the own shares, each {key, session, name}: who asks, by the name the tree has for them
// (else the one they had when they asked).
export function watchRequests(client) {
  const out = [];
  for (const session of client.sessions.values()) {
    const share = client.streams.shareOf(session.id);
    for (const request of share ? share.requests : []) {
      const viewer = session.tree.clients.get(request.clientId);
      out.push({ key: `${session.id}/${request.clientId}/${request.serverSessionId}`, session,
        name: viewer ? ServerTree.clientName(viewer) : request.name || `#${request.clientId}` });
    }
  }
  return out;
}

// The marks of a server tab ({kind, label}): a request to watch while another tab is shown, and a server that
// is not answering or a connection being tried again.
export function tabMarks(client, session, shown) {
  const marks = [];
  const share = client.streams.shareOf(session.id);
  if (share && share.requests.length > 0 && !shown) marks.push({ kind: 'asks', label: t('tabs.asksToWatch') });
  if (session.reconnect) marks.push({ kind: 'trouble', label: t('tabs.reconnecting') });
  else if (session.notAnswering) marks.push({ kind: 'trouble', label: t('status.notAnswering') });
  return marks;
}

// The notifications the requests ask for now: those not told before, while the window is not in front. Answers
// {notices: [{title, body}], told}: `told` holds every request now waiting (one that ended may come again).
export function watchNotices(requests, told, inFront) {
  const notices = inFront ? [] : requests.filter((r) => !told.has(r.key)).map((r) => ({
    title: t('stream.asksTitle', { name: r.name }), body: t('stream.asksBody', { server: r.session.serverName }) }));
  return { notices, told: new Set(requests.map((r) => r.key)) };
}

// Tells the desktop of each new request to watch while the window is not in front.
export function useWatchNotices(client) {
  const told = useRef(new Set());
  useEffect(() => {
    const { notices, told: now } = watchNotices(watchRequests(client), told.current, document.hasFocus());
    told.current = now;
    for (const { title, body } of notices) client.notifyDesktop(title, body);
  });
}
