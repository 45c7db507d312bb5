// The small controls the views share: the template tag, a model subscription, labelled fields and lists,
// sizes, BB-code as elements and the level meter.
import { h } from 'preact';
import { useEffect, useReducer } from 'preact/hooks';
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

export function Field({ id, label, type = 'text', value, onInput }) {
  return html`
    <label class="field" for=${id}><span>${label}</span>
      <input id=${id} type=${type} value=${value} autocomplete="off" spellcheck=${false}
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

// The microphone's level from -50 dB (empty) to 0 dB (full).
export function Meter({ level, id }) {
  const value = Math.max(0, Math.min(50, level + 50));
  return html`<meter id=${id} class="level" min="0" max="50" value=${value} aria-label=${t('sound.level')}></meter>`;
}
