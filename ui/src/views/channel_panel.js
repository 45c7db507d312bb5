// The panel of a channel chosen in the tree: its name, topic and description (asked of the server when the
// channel is chosen, BB-code formatted), whether it has a password, and the way to join it.
import { t } from '../i18n.js';
import { ServerTree } from '../tree.js';
import { parseBBCode } from '../bbcode.js';
import { html, formatted } from './controls.js';

export function ChannelPanel({ session, channelId, onJoin }) {
  const channel = session.tree.channels.get(channelId);
  if (!channel) return null;
  const p = channel.properties;
  const description = typeof p.description === 'string' ? p.description : '';
  const topic = typeof p.topic === 'string' ? p.topic : '';
  let inside = 0;
  for (const c of session.tree.clients.values()) if (c.channelId === channel.id) inside += 1;
  const own = session.ownChannelId === channel.id;
  return html`
    <section class="channel-panel" aria-label=${t('channel.label')}>
      <h3 dir="auto">${ServerTree.channelName(channel)}</h3>
      ${topic && html`<p class="channel-topic muted" dir="auto">${topic}</p>`}
      <p class="channel-description" id="channel-description" dir="auto">
        ${description ? formatted(parseBBCode(description)) : t('channel.noDescription')}</p>
      <p class="muted">${t('channel.clients', { count: inside })}${Number(p.flagPassword) === 1 ? ` · ${t('tree.locked')}` : ''}</p>
      ${!own && html`<button onClick=${() => onJoin(channel)}>${t('tree.join')}</button>`}
    </section>`;
}
