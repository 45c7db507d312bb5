// Screen and camera streams in a server's tab: the streams beside their owners in the channel tree, the share
// picker (screens, windows and cameras with their thumbnails, the quality and the sound), the own share with its
// join requests, viewers and stop, and a view of each watched stream with its volume and fullscreen.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { ServerTree } from '../tree.js';
import { kQualities, kDefaultQuality, SourceType } from '../streams.js';
import { FrameDrawer, FramePump } from '../frames.js';
import { html } from './controls.js';

const kQualityTexts = { low: 'stream.quality.low', standard: 'stream.quality.standard', high: 'stream.quality.high' };

function streamTitle(stream) {
  return stream.name !== '' ? stream.name : t('stream.unnamed');
}

// `known`: the name the client had when the page last saw it, for a client gone from the tree.
function ownerName(session, clientId, known = '') {
  const owner = session.tree.clients.get(clientId);
  if (owner) return ServerTree.clientName(owner);
  return known || `#${clientId}`;
}

// The streams a client of the tree shares, each with its way in or out; the own client shows its own share.
export function TreeStreams({ client, session, clientId, depth }) {
  const streams = client.streams;
  const style = { paddingLeft: `${8 + (depth + 1) * 16}px` };
  if (clientId === session.ownId) {
    const share = streams.shareOf(session.id);
    if (!share) return null;
    return html`
      <ul class="tree-streams"><li class="tree-stream own" style=${style}>
        <span class="flag flag-stream" role="img" aria-label=${t('stream.shared')} title=${t('stream.shared')}></span>
        <span class="tree-name" dir="auto">${share.name}</span>
      </li></ul>`;
  }
  const list = streams.streamsOf(session.id, clientId);
  if (list.length === 0) return null;
  return html`
    <ul class="tree-streams">${list.map((stream) => {
      const watch = streams.watchOf(stream);
      const watching = watch && watch.status !== 'ended' && watch.status !== 'lost';
      return html`
        <li class="tree-stream" key=${stream.serverSessionId} style=${style}>
          <span class="flag flag-stream" role="img" aria-label=${t('stream.label')} title=${t('stream.label')}></span>
          <span class="tree-name" dir="auto">${streamTitle(stream)}</span>
          <button class="tree-stream-action" onClick=${() => (watching ? streams.leave(stream) : streams.join(stream))}>
            ${watching ? t('stream.leave') : t('stream.join')}</button>
        </li>`;
    })}</ul>`;
}

// A source's thumbnail (base64 WebP) decoded and drawn into a canvas: pictures from data are not loaded as images.
function Thumbnail({ webp }) {
  const canvas = useRef(null);
  useEffect(() => {
    let current = true;
    const draw = async () => {
      const bytes = Uint8Array.from(atob(webp), (c) => c.charCodeAt(0));
      const picture = await createImageBitmap(new Blob([bytes], { type: 'image/webp' }));
      const target = canvas.current;
      if (!current || !target) return picture.close();
      target.width = picture.width;
      target.height = picture.height;
      target.getContext('2d').drawImage(picture, 0, 0);
      picture.close();
      return undefined;
    };
    draw().catch(() => {});   // a picture that does not decode stays blank
    return () => { current = false; };
  }, [webp]);
  return html`<canvas class="share-picture" ref=${canvas} aria-hidden="true"></canvas>`;
}

// What the picker calls a source, and the name its stream gets: the screen without a title is the whole desktop.
function sourceTitle(source) {
  if (source.title) return source.title;
  return source.type === SourceType.Screen ? t('stream.allScreens') : t('stream.untitled');
}

function SourceButton({ source, chosen, onChoose }) {
  return html`
    <button type="button" class=${`share-source${chosen ? ' chosen' : ''}`} aria-pressed=${chosen}
      onClick=${() => onChoose(source)}>
      ${source.thumbnail ? html`<${Thumbnail} webp=${source.thumbnail} />` : html`<span class="share-picture"></span>`}
      <span class="share-source-title" dir="auto">${sourceTitle(source)}</span>
    </button>`;
}

// The picker over the tab while the sources subscription runs: one source, its quality and its sound.
export function SharePicker({ client, session, onStatus }) {
  const streams = client.streams;
  const [chosen, setChosen] = useState(null);
  const [quality, setQuality] = useState(kDefaultQuality);
  const [audio, setAudio] = useState(false);
  const sources = streams.sources || { screens: [], windows: [], cameras: [], errors: {} };
  const current = chosen && [...sources.screens, ...sources.windows, ...sources.cameras]
    .find((s) => s.type === chosen.type && s.id === chosen.id);
  const section = (kind, title) => html`
    <section class="share-kind" aria-label=${title}>
      <h3>${title}</h3>
      ${sources.errors[kind] ? html`<p class="share-none">${t('stream.sourcesUnavailable')}</p>`
        : sources[kind].length === 0 ? html`<p class="share-none">${t('stream.noSources')}</p>`
        : html`<div class="share-grid">${sources[kind].map((s) => html`<${SourceButton} key=${s.id} source=${s}
            chosen=${current === s} onChoose=${setChosen} />`)}</div>`}
    </section>`;
  const submit = async (e) => {
    e.preventDefault();
    if (!current) return;
    onStatus(await streams.share(session.id, current, { quality, audio, name: sourceTitle(current) }));
  };
  return html`
    <div class="overlay" onKeyDown=${(e) => { if (e.key === 'Escape') streams.closePicker(); }}>
      <form class="dialog share-picker" role="dialog" aria-modal="true" aria-labelledby="share-title" id="share-picker"
        onSubmit=${submit}>
        <h2 id="share-title">${t('stream.pickerTitle')}</h2>
        ${sources.errors.all && html`<p class="error" role="alert">${t('stream.sourcesUnavailable')}</p>`}
        ${section('screens', t('stream.screens'))}
        ${section('windows', t('stream.windows'))}
        ${section('cameras', t('stream.cameras'))}
        <label class="field" for="share-quality"><span>${t('stream.quality')}</span>
          <select id="share-quality" value=${quality} onChange=${(e) => setQuality(e.currentTarget.value)}>
            ${kQualities.map((q) => html`<option value=${q.key}>${t(kQualityTexts[q.key], { height: q.height, fps: q.fps })}</option>`)}
          </select>
        </label>
        <label class="check" for="share-audio">
          <input id="share-audio" type="checkbox" checked=${audio && Boolean(current && current.audio)}
            disabled=${!current || !current.audio} onChange=${(e) => setAudio(e.currentTarget.checked)} />
          ${t('stream.withSound')}
        </label>
        <div class="dialog-buttons">
          <button type="button" onClick=${() => streams.closePicker()}>${t('common.cancel')}</button>
          <button type="submit" class="primary" id="share-submit" disabled=${!current}>${t('stream.share')}</button>
        </div>
      </form>
    </div>`;
}

// The own share: its state, who asks to watch (to let in or turn away), who watches, and the stop.
export function OwnShare({ client, session, share }) {
  const streams = client.streams;
  return html`
    <div class="own-share" role="region" aria-label=${t('stream.ownShare')}>
      <span dir="auto">${share.status === 'live' ? t('stream.sharing', { name: share.name }) : t('stream.starting')}</span>
      ${share.requests.map((viewer) => html`
        <span class="join-request" key=${viewer.clientId}>
          <span dir="auto">${t('stream.asks', { name: ownerName(session, viewer.clientId, viewer.name) })}</span>
          <button class="primary" onClick=${() => streams.respond(session.id, viewer, true)}>${t('stream.accept')}</button>
          <button onClick=${() => streams.respond(session.id, viewer, false)}>${t('stream.decline')}</button>
        </span>`)}
      <span class="viewers">${share.viewers.size === 0 ? t('stream.noViewers')
        : t('stream.viewers', { names: [...share.viewers.values()].map((v) => ownerName(session, v.clientId, v.name)).join(', ') })}</span>
      <button class="danger" onClick=${() => streams.stop(session.id)}>${t('stream.stop')}</button>
    </div>`;
}

// What a view says of its stream; `sharer` names the person who lets viewers in.
export function watchStatus(watch, sharer = '') {
  if (watch.error) return watch.error;
  if (watch.declined) return t('stream.declined');
  // Said also once it has ended: the view never had a picture.
  if (watch.unreachable) return t('stream.unreachable');
  if (watch.status === 'lost') return t('stream.lost');
  if (watch.status === 'joining') return t('stream.joining');
  if (watch.status === 'watching' && watch.awaitingSharer) return t('stream.awaitingSharer', { name: sharer });
  if (watch.status !== 'ended') return '';
  // The library's close reasons: 1 the own request, 3 a join that failed; the others end it from the far side.
  if (watch.reason === 1) return t('stream.endedLeft');
  if (watch.reason === 3) return t('stream.endedFailed');
  return t('stream.ended');
}

// The session's pictures drawn into the canvas while the view shows, from the web process's frames object
// (absent outside the program: the canvas then stays dark).
function usePictures(canvas, sessionId) {
  useEffect(() => {
    const frames = globalThis.vlclient_frames;
    if (!frames || sessionId === null || !canvas.current) return undefined;
    const drawer = new FrameDrawer(canvas.current);
    if (!drawer.available) return undefined;
    drawer.prepare();
    const pump = new FramePump(frames, sessionId, drawer);
    let handle = requestAnimationFrame(function step() {
      pump.tick();
      handle = requestAnimationFrame(step);
    });
    return () => {
      cancelAnimationFrame(handle);
      pump.stop();
    };
  }, [sessionId]);
}

// The way out of a view: Leave, or Close once it has ended; a lost one also offers to watch again.
export function ViewExits({ streams, watch }) {
  const lost = watch.status === 'lost';
  const ended = lost || watch.status === 'ended';
  return html`
    ${lost && html`<button class="primary" onClick=${() => streams.join(watch, watch.volume)}>${t('stream.watchAgain')}</button>`}
    <button onClick=${() => streams.leave(watch)}>${ended ? t('common.close') : t('stream.leave')}</button>`;
}

// One watched stream: its picture, its volume, fullscreen and the way out. An ended one keeps only its line
// (what it was, why it ended, Close): its dark picture would hold half the tab. A lost one offers to watch again.
export function StreamView({ client, session, watch }) {
  const streams = client.streams;
  const box = useRef(null);
  const canvas = useRef(null);
  const lost = watch.status === 'lost';
  const ended = lost || watch.status === 'ended';
  usePictures(canvas, ended ? null : watch.sessionId);
  const stream = streams.streamsOf(session.id, watch.clientId).find((s) => s.serverSessionId === watch.serverSessionId);
  // Once the sharer or the stream has left the tree (an ended view stays until closed), the view says the names
  // the watch kept.
  const title = t('stream.of', { name: ownerName(session, watch.clientId, watch.ownerName),
    stream: stream ? streamTitle(stream) : watch.streamName || t('stream.unnamed') });
  const status = watchStatus(watch, ownerName(session, watch.clientId));
  return html`
    <figure class=${`stream-view${ended ? ' ended' : ''}`} ref=${box} data-session=${watch.sessionId ?? ''}>
      ${!ended && html`<canvas class="stream-picture" ref=${canvas} aria-label=${title}></canvas>`}
      <figcaption>
        <span class="stream-title" dir="auto">${title}</span>
        ${status && html`<span class="stream-status" role="status" dir="auto">${status}</span>`}
        ${!ended && html`<label class="stream-volume"><span>${t('stream.volume')}</span>
          <input type="range" min="0" max="100" value=${Math.round(watch.volume * 100)}
            onInput=${(e) => streams.setVolume(watch, Number(e.currentTarget.value) / 100)} /></label>
        <button onClick=${() => box.current && box.current.requestFullscreen && box.current.requestFullscreen()}>
          ${t('stream.fullscreen')}</button>`}
        <${ViewExits} streams=${streams} watch=${watch} />
      </figcaption>
    </figure>`;
}

// The tab's stream strip: the share button or the own share, and the watched streams.
export function StreamsPanel({ client, session, onStatus }) {
  const streams = client.streams;
  const share = streams.shareOf(session.id);
  const watches = [...streams.watches.values()].filter((w) => w.connectionId === session.id);
  return html`
    <section class="streams" aria-label=${t('stream.panel')}>
      ${share ? html`<${OwnShare} client=${client} session=${session} share=${share} />`
        : html`<button id="share-open" disabled=${session.ownChannelId === ''}
            onClick=${() => streams.openPicker()}>${t('stream.shareScreen')}</button>`}
      ${watches.map((watch) => html`<${StreamView} key=${watch.key} client=${client} session=${session} watch=${watch} />`)}
      ${streams.picking && html`<${SharePicker} client=${client} session=${session} onStatus=${onStatus} />`}
    </section>`;
}
