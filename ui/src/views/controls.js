// The small controls the views share: the template tag, a model subscription, labelled fields and lists,
// sizes, BB-code as elements, the level meter, the page's icons and pictures from a server, and a clock.
import { h } from 'preact';
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import htm from 'htm';
import { t } from '../i18n.js';
import { plainText } from '../bbcode.js';

export const html = htm.bind(h);

export function callWindow(name, ...args) {
  if (typeof window[name] === 'function') window[name](...args);
}

// Effects run after the first paint: what changed before the subscription is caught up by one redraw.
export function useClient(client) {
  const [, redraw] = useReducer((n) => n + 1, 0);
  useEffect(() => {
    const unsubscribe = client.subscribe(redraw);
    redraw();
    return unsubscribe;
  }, [client]);
}

// The same for a model of its own that loads itself: redraws on its changes and loads it once the view shows.
export function useModel(model) {
  const [, redraw] = useReducer((n) => n + 1, 0);
  useEffect(() => {
    const unsubscribe = model.subscribe(redraw);
    model.load().catch(() => {});
    return unsubscribe;
  }, [model]);
}

export function Field({ id, label, type = 'text', value, onInput, placeholder = '' }) {
  return html`
    <label class="field" for=${id}><span>${label}</span>
      <input id=${id} type=${type} value=${value} placeholder=${placeholder} autocomplete="off" spellcheck=${false}
        onInput=${(e) => onInput(e.currentTarget.value)} />
    </label>`;
}

export function sizeText(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}

export function Choice({ id, label, options, value, onChoose }) {
  return html`
    <label class="field" for=${id}><span>${label}</span>
      <select id=${id} value=${value} disabled=${options.length === 0} onChange=${(e) => onChoose(e.currentTarget.value)}>
        ${options.map((o) => html`<option value=${o.value}>${o.text}</option>`)}
      </select>
    </label>`;
}

// Elements of a chat text's BB-code: its texts stay texts.
export function formatted(nodes) {
  return nodes.map((n) => {
    if (typeof n === 'string') return n;
    const inner = formatted(n.children);
    if (n.tag === 'color') return html`<span class="bb-color" style=${{ color: n.value }}>${inner}</span>`;
    if (n.tag === 'url') return html`<span class="bb-link" title=${n.value || plainText(n.children)}>${inner}</span>`;
    return h(n.tag, null, inner);
  });
}

export function useMeter(client) {
  useEffect(() => {
    client.startMeter();
    return () => client.stopMeter();
  }, [client]);
}

// The microphone's level from -50 dB (empty) to 0 dB (full), as a bar that fills from the left: silence, and
// a meter that has not heard anything yet, show empty. Green up to -20 dB, then yellow, red from -6 dB.
export function Meter({ level, id }) {
  const decibels = Number.isFinite(level) ? Math.max(-50, Math.min(0, level)) : -50;
  const share = Math.round(((decibels + 50) / 50) * 100);
  const zone = decibels >= -6 ? 'loud' : decibels >= -20 ? 'high' : 'normal';
  return html`
    <div id=${id} class="level" role="meter" aria-label=${t('sound.level')} aria-valuemin="-50" aria-valuemax="0"
      aria-valuenow=${Math.round(decibels)} aria-valuetext=${t('sound.levelValue', { level: Math.round(decibels) })}>
      <div class=${`level-fill ${zone}`} style=${{ width: `${share}%` }}></div>
    </div>`;
}

// One of the page's own pictures (images/icons/<name>.svg); its meaning is told by the control or text beside
// it, so the picture itself is hidden from screen readers.
export function Icon({ name, className = '' }) {
  return html`<img class=${`icon ${className}`} src=${`images/icons/${name}.svg`} alt="" aria-hidden="true"
    draggable=${false} />`;
}

// A picture from a server (an icon, an avatar): the fallback in its place while there is none or when it
// cannot be fetched (the address it tried kept on the fallback's wrapper).
export function ServerImage({ src, className, fallback = null }) {
  const [failed, setFailed] = useState('');
  useEffect(() => setFailed(''), [src]);
  if (!src) return fallback;
  if (failed === src) return html`<span class="server-image-missing" data-src=${src}>${fallback}</span>`;
  return html`<img class=${className} src=${src} alt="" aria-hidden="true" draggable=${false}
    onError=${() => setFailed(src)} />`;
}

// The time now, taken again every `ms` while the view shows (for countdowns and uptimes).
export function useNow(ms, running = true) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return undefined;
    const handle = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(handle);
  }, [ms, running]);
  return running ? now : Date.now();
}

// A one-line form that asks for a text (a poke's, an away message): its field takes the focus, Return sends
// it, Escape or Cancel leaves it.
export function TextForm({ id, className, label, submit, maxLength, onSubmit, onCancel }) {
  const [text, setText] = useState('');
  const field = useRef(null);
  useEffect(() => { if (field.current) field.current.focus(); }, []);
  return html`
    <form class=${`inline-form ${className}`} onKeyDown=${(e) => { if (e.key === 'Escape') onCancel(); }}
      onSubmit=${(e) => { e.preventDefault(); onSubmit(text); }}>
      <label for=${id}>${label}</label>
      <input id=${id} ref=${field} value=${text} maxlength=${maxLength} autocomplete="off"
        onInput=${(e) => setText(e.currentTarget.value)} />
      <button type="submit" class="primary">${submit}</button>
      <button type="button" onClick=${onCancel}>${t('common.cancel')}</button>
    </form>`;
}
