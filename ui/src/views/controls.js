// The small controls the views share: the template tag, a model subscription, labelled fields and lists,
// sizes, BB-code as elements, the level meter, the page's icons and pictures from a server, and a clock.
import { h } from 'preact';
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import htm from 'htm';
import { t } from '../i18n.js';
import { plainText, webAddress } from '../bbcode.js';

export const html = htm.bind(h);

export function callWindow(name, ...args) {
  if (typeof window[name] === 'function') window[name](...args);
}

// Focuses the button it is given once, as it appears (a stable function: a redraw does not take the focus back).
export const focusOnce = (button) => { if (button) button.focus(); };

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

// A size as the style sheet takes it: points (6 to 36), a step up or down (+1, -2), or a named size.
function sizeStyle(value) {
  if (/^[0-9]+$/.test(value)) return `${Math.min(36, Math.max(6, Number(value)))}pt`;
  if (/^[+-][0-9]+$/.test(value)) return `${Math.min(2.4, Math.max(0.6, 1 + Number(value) * 0.2)).toFixed(2)}em`;
  return value;
}

// A link of a chat text: a web address opens in the desktop's browser (the shell hands a new window's web
// address to it); anything else shows its address and opens nothing.
function link(href, title, content) {
  if (!href) return html`<span class="bb-link-text" title=${title}>${content}</span>`;
  return html`<a class="bb-link" href=${href} target="_blank" rel="noopener noreferrer" title=${href}>${content}</a>`;
}

// Elements of a chat text's BB-code: its texts stay texts. A picture is a link to its address, never fetched
// by the page: a chat text does not make the client reach out to a host of its writer's choosing.
export function formatted(nodes) {
  return nodes.map((n) => {
    if (typeof n === 'string') return n;
    const inner = () => formatted(n.children);
    switch (n.tag) {
      case 'color': return html`<span class="bb-color" style=${{ color: n.value }}>${inner()}</span>`;
      case 'size': return html`<span class="bb-size" style=${{ fontSize: sizeStyle(n.value) }}>${inner()}</span>`;
      case 'url':
      case 'link': {
        const address = n.value || plainText(n.children);
        return link(webAddress(address), address, inner());
      }
      case 'img': {
        const address = plainText(n.children).trim();
        return link(webAddress(address), address, t('bb.image', { address }));
      }
      case 'left':
      case 'right':
      case 'center': return html`<div class="bb-align" style=${{ textAlign: n.tag }}>${inner()}</div>`;
      case 'list': return n.value === '' ? html`<ul class="bb-list">${inner()}</ul>`
        : html`<ol class="bb-list" type=${n.value}>${inner()}</ol>`;
      case '*': return html`<li>${inner()}</li>`;
      case 'hr': return html`<hr class="bb-hr" />`;
      case 'code': return html`<code class="bb-code">${plainText(n.children)}</code>`;
      case 'quote': return html`<blockquote class="bb-quote">${n.value
        && html`<cite dir="auto">${t('bb.wrote', { name: n.value })}</cite>`}${inner()}</blockquote>`;
      default: return h(n.tag, null, inner());   // b, i, u, s, sup, sub, table, tr, th, td
    }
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
export function ServerImage({ src, className, fallback = null, title = undefined }) {
  const [failed, setFailed] = useState('');
  useEffect(() => setFailed(''), [src]);
  if (!src) return fallback;
  if (failed === src) return html`<span class="server-image-missing" data-src=${src}>${fallback}</span>`;
  return html`<img class=${className} src=${src} alt="" aria-hidden="true" draggable=${false} title=${title}
    onError=${() => setFailed(src)} />`;
}

// The time now, for countdowns and uptimes: the view is drawn again every `ms` while `running`, and every
// drawing reads the clock afresh (a countdown that starts never shows the time of a tick long gone).
export function useNow(ms, running = true) {
  const [, tick] = useReducer((n) => n + 1, 0);
  useEffect(() => {
    if (!running) return undefined;
    const handle = setInterval(tick, ms);
    return () => clearInterval(handle);
  }, [ms, running]);
  return Date.now();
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
