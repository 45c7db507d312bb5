// The window's own keys, wherever the focus is: Ctrl+plus, Ctrl+minus and Ctrl+0 make the page's text larger,
// smaller or its usual size again; Ctrl+Tab and Ctrl+Shift+Tab (or Ctrl+Page Down and Ctrl+Page Up) move to the
// next or the previous server tab; Ctrl+W closes the server tab shown as its Disconnect does (asking first where
// that asks). The text size is applied to the page's root, which every size of the page's style follows.
import { useEffect, useRef } from 'preact/hooks';
import { kDefaultTextSize } from '../client.js';

// The root's text size at 100 %, in CSS pixels (main.css gives the same).
export const kBaseTextPixels = 14;

// What a key press asks of the window: {action: "text", steps} (0: the usual size), {action: "tab", steps} or
// {action: "close"}; null for any other key.
export function windowKeyAction(event) {
  if (!event.ctrlKey || event.altKey || event.metaKey) return null;
  const { key, code } = event;
  if (key === '+' || key === '=' || code === 'NumpadAdd') return { action: 'text', steps: 1 };
  if (key === '-' || code === 'NumpadSubtract') return { action: 'text', steps: -1 };
  if (key === '0' || code === 'Numpad0') return { action: 'text', steps: 0 };
  // With Ctrl and Shift the engine names the desktop's left tab "Unidentified": its code is still the Tab key's.
  if (key === 'Tab' || code === 'Tab') return { action: 'tab', steps: event.shiftKey ? -1 : 1 };
  if (key === 'PageDown' && !event.shiftKey) return { action: 'tab', steps: 1 };
  if (key === 'PageUp' && !event.shiftKey) return { action: 'tab', steps: -1 };
  if ((key === 'w' || key === 'W') && !event.shiftKey) return { action: 'close' };
  return null;
}

// The server tab `steps` away from the one shown (`active`), round the row of server tabs; from any other tab the
// first (forward) or the last. Null when there is no server tab.
export function serverTabAfter(sessionIds, active, steps) {
  if (sessionIds.length === 0) return null;
  const at = sessionIds.indexOf(active);
  if (at < 0) return steps > 0 ? sessionIds[0] : sessionIds[sessionIds.length - 1];
  return sessionIds[(at + steps + sessionIds.length * Math.abs(steps)) % sessionIds.length];
}

export function useWindowKeys(client, active, setActive) {
  const shown = useRef(active);
  shown.current = active;
  useEffect(() => {
    document.documentElement.style.fontSize = `${(kBaseTextPixels * client.textSize) / 100}px`;
  }, [client.textSize]);
  useEffect(() => {
    const onKey = (event) => {
      const asked = windowKeyAction(event);
      if (!asked) return;
      event.preventDefault();
      if (asked.action === 'text') {
        if (asked.steps === 0) client.setTextSize(kDefaultTextSize); else client.stepTextSize(asked.steps);
      } else if (asked.action === 'tab') {
        const next = serverTabAfter([...client.sessions.keys()], shown.current, asked.steps);
        if (next !== null) setActive(next);
      } else if (client.sessions.has(shown.current)) {
        client.requestDisconnect(shown.current).catch(() => {});
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}
