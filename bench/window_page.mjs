// What the benchmark pages shown in the velmora window share (bench/window_page.h reads their figures): a
// stand-in of the page's API, the wait for a paint, the report through the window title, and the run that
// alternates the UI's own way with its floor and reports both medians as "<name> ours_ms=… floor_ms=… rows=…".

// A stand-in of vlclient_internal: listeners kept, every call answered at once, with what `answer(name, args)`
// gives (the continuation's arguments) or else with success.
export function fakeInternal(answer = () => undefined) {
  const listeners = {};
  const internal = new Proxy({}, { get(target, name) {
    if (name === 'on') return (event, listener) => { (listeners[event] ||= []).push(listener); };
    return (...args) => {
      const callback = args.findLast((a) => typeof a === 'function');
      if (callback) queueMicrotask(() => callback(...(answer(name, args) || [0, ''])));
    };
  } });
  const emit = (event, ...payload) => (listeners[event] || []).forEach((f) => f(...payload));
  return { internal, emit };
}

export const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
export const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// The text in the page and in the window title (a failure ends the run with its reason there).
export function report(text) {
  document.getElementById('status').textContent = text;
  document.title = text;
  if (typeof window.setTitle === 'function') window.setTitle(text);
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Once the page loaded: `runs` (from the address, else 5) rounds of `ours(data, root)` then `floor(data, root)`,
// each answering {ms, rows}; `check(data, root)`, when given, runs once after them and throws where the two
// drew different things.
export function runBench(name, { data, ours, floor, check }) {
  window.addEventListener('error', (event) => report(`${name} error ${event.message}`));
  window.addEventListener('unhandledrejection', (event) => report(`${name} error ${event.reason}`));
  window.addEventListener('load', async () => {
    const runs = Number(new URLSearchParams(location.search).get('runs')) || 5;
    const input = data();
    const root = document.getElementById('app');
    const a = [];
    const b = [];
    let rows = 0;
    for (let i = 0; i < runs; i += 1) {
      const x = await ours(input, root, (step) => report(`${name} step ${step}`));
      const y = await floor(input, root);
      a.push(x.ms);
      b.push(y.ms);
      rows = Math.min(x.rows, y.rows);
    }
    if (check) await check(input, root);
    report(`${name} ours_ms=${median(a).toFixed(1)} floor_ms=${median(b).toFixed(1)} rows=${rows}`);
  });
}
