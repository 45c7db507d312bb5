// The row of tabs: the start page, one tab per server connection (the server's icon, its name, where two tabs
// show one server the own nickname, and its marks: a request to watch, a server in trouble), a new connection,
// the bookmarks, the settings. The new connection's "+" says what it does in a tooltip of the page's own, which
// goes with the click that opens the dialog (the desktop's tooltip stayed over the dialog while the pointer
// rested where the "+" had been).
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { iconUrl } from '../images.js';
import { tabNames } from '../present.js';
import { html, Icon, ServerImage } from './controls.js';
import { tabMarks } from './attention.js';

export const kHome = 0;   // the tab id of the start page
export const kSettings = -1;   // the tab id of the settings
export const kBookmarks = -2;  // the tab id of the bookmarks

// How long the pointer rests on "+" before its tooltip shows, as the desktop's do.
const kTipDelayMs = 500;

// The tooltip of a button: where it shows (under the button, over everything) while the pointer rests on it; a
// press takes it away.
function useTip() {
  const [at, setAt] = useState(null);
  const timer = useRef(null);
  const hide = () => {
    clearTimeout(timer.current);
    setAt(null);
  };
  useEffect(() => () => clearTimeout(timer.current), []);
  const enter = (e) => {
    const r = e.currentTarget.getBoundingClientRect();
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setAt({ left: Math.round(r.left), top: Math.round(r.bottom + 4) }), kTipDelayMs);
  };
  return { at, enter, hide };
}

export function Tabs({ client, active, onSelect, onConnect }) {
  const sessions = [...client.sessions.values()];
  const names = tabNames(sessions);
  const tip = useTip();
  return html`
    <nav class="tabs" role="tablist" aria-label=${t('tabs.label')}>
      <button role="tab" class="tab" aria-selected=${active === kHome} onClick=${() => onSelect(kHome)}>
        ${t('tabs.home')}</button>
      ${sessions.map((s) => {
        const name = names.get(s.id);
        return html`
        <button role="tab" class="tab tab-server" key=${s.id} aria-selected=${active === s.id} data-status=${s.status}
          data-reconnecting=${s.reconnect !== null} onClick=${() => onSelect(s.id)}>
          <${ServerImage} className="tab-icon" src=${iconUrl(s.id, s.server.iconId)}
            fallback=${html`<${Icon} name="server" className="tab-icon" />`} />
          <span class="tab-title" dir="auto">${name.title}</span>
          ${name.nickname && html`<bdi class="tab-nickname">${name.nickname}</bdi>`}
          ${tabMarks(client, s, active === s.id).map((m) => html`
            <span class=${`tab-mark tab-${m.kind}`} role="img" aria-label=${m.label} title=${m.label}></span>`)}
        </button>`;
      })}
      <button class="tab tab-new" aria-label=${t('connect.open')} aria-describedby=${tip.at ? 'tab-new-tip' : undefined}
        onMouseEnter=${tip.enter} onMouseLeave=${tip.hide} onClick=${() => { tip.hide(); onConnect(); }}>+</button>
      <button role="tab" class="tab tab-bookmarks" aria-selected=${active === kBookmarks}
        onClick=${() => onSelect(kBookmarks)}>${t('bookmarks.title')}</button>
      <button role="tab" class="tab tab-settings" aria-selected=${active === kSettings}
        onClick=${() => onSelect(kSettings)}>${t('settings.title')}</button>
    </nav>
    ${tip.at && html`<span class="tooltip" role="tooltip" id="tab-new-tip"
      style=${{ left: `${tip.at.left}px`, top: `${tip.at.top}px` }}>${t('connect.open')}</span>`}`;
}
