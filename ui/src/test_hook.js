// Test builds only (the bundle of a build without the hook leaves this module out): the end-to-end tests
// read what the page shows from a JSON picture of chosen parts of its DOM, which the page hands to the
// renderer's `vlTestState` (present only in those builds, writing one file) after each change. The picture
// is read from the DOM itself, as a person would see it, never from the page's own state.

const kTextLimit = 2000;   // longer texts are cut here; `size` keeps their length
// This load of the page, told apart from the one before a reload: the page before it may still write a picture
// after the test asked for the reload, and one that fits what the test waits for must not pass for the new page.
const kPageLoad = `${performance.timeOrigin}:${Math.random().toString(36).slice(2)}`;

// Never ends in half a surrogate pair, which would leave the JSON text with a lone surrogate.
function cut(text) {
  if (text.length <= kTextLimit) return text;
  const end = /[\uD800-\uDBFF]/.test(text[kTextLimit - 1]) ? kTextLimit - 1 : kTextLimit;
  return text.slice(0, end);
}

// The element's box in the window's coordinates: [x, y, width, height].
function box(element) {
  const r = element.getBoundingClientRect();
  return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
}

// Whether a click at the element's middle reaches it: nothing (a notice, a dialog's shade) lies over it there.
function onTop(element) {
  const r = element.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return hit !== null && (hit === element || element.contains(hit));
}

// A text as shown, with its length, and the number of elements inside it (markup from a server would
// make some).
function shown(element) {
  if (!element) return { text: '', size: 0, elements: 0 };
  const text = element.textContent;
  return { text: cut(text), size: text.length, elements: element.querySelectorAll('*').length };
}

// The name a reader of the screen announces: its own, else its labels' (one that names it or one that wraps it).
function label(element) {
  const own = element.getAttribute('aria-label') || '';
  if (own !== '') return own;
  const labels = element.labels ? [...element.labels] : [];
  return labels.map((l) => l.textContent.trim()).filter((text) => text !== '').join(' ');
}

// The radio buttons of one name are one stop of the Tab key (the arrow keys move within them): their name.
function group(element) {
  return element.type === 'radio' ? element.name : '';
}

// Passwords, one-time codes and keys being typed stay out of the picture (and so out of its file).
function secret(control) {
  return control.type === 'password' || control.hasAttribute('data-secret');
}

// The Rooms tab of a server's chat as shown: the chat user logged in, each room's tab (its name, whether it is
// the one shown, the count of what came unread), the invitations with their join buttons, and the shown room's
// name, members and messages (the writer, the text, whether it is the own, the attachment), and the lines
// about the files sent; null while the tab is not shown.
function rooms() {
  const panel = document.getElementById('chat-rooms');
  if (!panel) return null;
  return {
    user: shown(panel.querySelector('#rooms-user')).text,
    rooms: [...panel.querySelectorAll('button[data-room]')].map((b) => ({ name: shown(b.querySelector('span[dir]')).text,
      selected: b.getAttribute('aria-selected') === 'true', unread: shown(b.querySelector('.unread')).text, box: box(b) })),
    invitations: [...panel.querySelectorAll('.room-invites > li')].map((li) => {
      const join = li.querySelector('button');
      return { text: shown(li.querySelector('span')).text,
        join: join ? { text: join.textContent.trim(), disabled: join.disabled, box: box(join) } : null };
    }),
    title: shown(panel.querySelector('#room-title')).text,
    members: shown(panel.querySelector('#room-members')).text,
    messages: [...panel.querySelectorAll('#room-log > li')].map((li) => ({ from: shown(li.querySelector('.chat-from')).text,
      text: shown(li.querySelector('.chat-text')), own: li.classList.contains('own'),
      attachment: attachmentShown(li.querySelector('.attachment')) })),
    uploads: [...panel.querySelectorAll('[data-upload]')].map((p) => p.textContent.trim()),
  };
}

// A message's attachment as shown: its name and size, the line about its transfer, and its Open link (a link,
// which the controls leave out); null for a message without one.
function attachmentShown(element) {
  if (!element) return null;
  const open = element.querySelector('a[data-open]');
  const line = element.querySelector('.notice, .error');
  return { name: shown(element.querySelector('.attachment-name')).text,
    size: shown(element.querySelector('.attachment-size')).text, message: line ? line.textContent.trim() : '',
    open: open ? { text: open.textContent.trim(), box: box(open) } : null };
}

// An image as shown: its address and whether it loaded; null when there is none.
function picture(image) {
  return image && image.tagName === 'IMG' ? { src: image.src, loaded: image.complete && image.naturalWidth > 0,
    title: image.title, box: box(image) } : null;
}

function snapshot() {
  const main = document.querySelector('main');
  const tree = [...document.querySelectorAll('.tree-list > li')].map((li) => {
    const item = li.querySelector('.tree-item');
    return {
      kind: li.classList.contains('tree-channel') ? 'channel' : 'client',
      name: shown(li.querySelector('.tree-name')),
      own: li.classList.contains('own'),
      talking: li.classList.contains('talking'),
      flags: [...li.querySelectorAll('.flag')].map((f) => f.getAttribute('aria-label') || f.textContent),
      tooltip: item ? item.title : '',
      // The row's pictures: the client's avatar and the badges its account shows, each loaded or not.
      avatar: picture(li.querySelector('.tree-avatar')),
      badges: [...li.querySelectorAll('.tree-badges .client-badge')].map(picture),
      badgeNames: (li.querySelector('.tree-badges') || { getAttribute: () => '' }).getAttribute('aria-label') || '',
      depth: Number.parseInt(li.style.paddingLeft, 10) || 0,
      box: item ? box(item) : [0, 0, 0, 0],
      // The streams shown under a client, with the button that watches or leaves each.
      streams: [...li.querySelectorAll('.tree-stream')].map((s) => {
        const action = s.querySelector('.tree-stream-action');
        return { name: shown(s.querySelector('.tree-name')).text, own: s.classList.contains('own'),
          action: action ? { text: action.textContent.trim(), box: box(action) } : null };
      }),
    };
  });
  const chat = [...document.querySelectorAll('#chat-log > li')].map((li) => ({
    kind: shown(li.querySelector('.chat-kind')).text,
    time: shown(li.querySelector('.chat-time')).text,
    from: shown(li.querySelector('.chat-from')),
    text: shown(li.querySelector('.chat-text')),
    system: li.classList.contains('system'),
    // A line sent from here: "pending", "sent" or "failed" ('' for any other), and what it says of that.
    sending: li.dataset.sending || '',
    mark: shown(li.querySelector('.chat-mark')).text,
  }));
  const controls = [...document.querySelectorAll('button, input, select, textarea')]
    .filter((c) => !c.closest('.tree-list') && c.getClientRects().length > 0)
    .map((c) => ({ tag: c.tagName.toLowerCase(), id: c.id, text: cut(c.textContent.trim()), label: label(c),
      group: group(c),
      value: c.tagName === 'BUTTON' || secret(c) ? '' : cut(String(c.value)),
      // A secret's length alone: enough to tell that a typed password arrived whole.
      length: c.tagName === 'BUTTON' ? 0 : String(c.value).length, disabled: c.disabled === true, box: box(c),
      onTop: onTop(c),
      checked: c.type === 'checkbox' || c.type === 'radio' ? c.checked : null,
      // A toggle button's state (aria-pressed), null for any other control.
      pressed: c.hasAttribute('aria-pressed') ? c.getAttribute('aria-pressed') === 'true' : null,
      options: c.tagName === 'SELECT' ? [...c.options].map((o) => ({ value: o.value, text: o.textContent })) : [] }));
  const transfers = [...document.querySelectorAll('.transfers > li')].map((li) => {
    const bar = li.querySelector('progress');
    // A finished download's links to the desktop's opener (links, which the controls leave out).
    const link = (selector) => { const a = li.querySelector(selector); return a ? { text: a.textContent.trim(), box: box(a) } : null; };
    return { text: shown(li), state: li.className.replace(/^transfer\s*/, ''), value: bar ? bar.value : 0, box: box(li),
      max: bar ? bar.max : 0, outcome: shown(li.querySelector('.transfer-outcome')).text, open: link('a[data-open]'),
      folder: link('a[data-folder]'), notOpened: shown(li.querySelector('.transfer-not-opened')).text,
      note: shown(li.querySelector('.transfer-note')).text };
  });
  const identities = [...document.querySelectorAll('.identities > li')].map((li) => ({
    uuid: li.dataset.uuid || '',
    name: shown(li.querySelector('.identity-name')).text,
    nickname: shown(li.querySelector('.identity-nickname')).text,
    level: shown(li.querySelector('.identity-level')).text,
    id: shown(li.querySelector('.identity-id')).text,
    isDefault: li.classList.contains('default'),
  }));
  const ownTalk = document.querySelector('.own-talk');
  const meter = document.querySelector('#talk-meter, #settings-meter');
  const fill = meter ? meter.querySelector('.level-fill') : null;
  // The server's pictures the page shows (icons, clients' avatars from the image cache), and those it asked for
  // and could not get.
  const pictures = [...document.querySelectorAll('img')]
    .filter((i) => i.src.startsWith('vl3image:') || i.src.startsWith('vlic:'))
    .map((i) => ({ src: i.src, className: i.className, loaded: i.complete && i.naturalWidth > 0 }))
    .concat([...document.querySelectorAll('.server-image-missing')].map((m) => ({ src: m.dataset.src,
      className: m.firstElementChild ? m.firstElementChild.className : '', loaded: false })));
  const focused = document.activeElement;
  return {
    pageLoad: kPageLoad,
    title: document.title,
    viewport: [window.innerWidth, window.innerHeight],
    view: main ? main.className : '',
    dialog: document.getElementById('connect-dialog') !== null,
    tree,
    chat,
    controls,
    transfers,
    files: [...document.querySelectorAll('.files-entry .files-name')].map((n) => n.textContent),
    // The entry an upload just added, marked in the list.
    freshFiles: [...document.querySelectorAll('.files-entry.fresh .files-name')].map((n) => n.textContent),
    // The chosen client's details by their labels, as the panel shows them.
    clientDetails: [...document.querySelectorAll('.client-details dt')].map((dt) => [dt.textContent,
      dt.nextElementSibling ? dt.nextElementSibling.textContent : '']),
    // Each watched stream's view: the library session it draws, its picture's box and its status line.
    streamViews: [...document.querySelectorAll('.stream-view')].map((f) => {
      const canvas = f.querySelector('canvas');
      return { session: f.dataset.session || '', box: canvas ? box(canvas) : [0, 0, 0, 0], viewBox: box(f),
        title: shown(f.querySelector('.stream-title')).text, status: shown(f.querySelector('.stream-status')).text };
    }),
    talkStatus: shown(document.querySelector('.talk-status')).text,
    // Whether the status shows less than its text (cut at its end).
    talkStatusCut: (() => {
      const status = document.querySelector('.talk-status');
      return status ? status.scrollHeight > status.clientHeight + 1 || status.scrollWidth > status.clientWidth + 1 : false;
    })(),
    // The root's text size in CSS pixels, which every size of the page follows, and whether the window is in front.
    rootFontSize: Number.parseFloat(getComputedStyle(document.documentElement).fontSize),
    inFront: document.hasFocus(),
    // Who watches the own share, as its strip says it.
    shareViewers: shown(document.querySelector('.own-share .viewers')).text,
    tabs: [...document.querySelectorAll('.tab-server')].map((tab) => ({
      title: shown(tab.querySelector('.tab-title')).text, nickname: shown(tab.querySelector('.tab-nickname')).text,
      selected: tab.getAttribute('aria-selected') === 'true', box: box(tab),
      marks: [...tab.querySelectorAll('.tab-mark')].map((m) => m.getAttribute('aria-label')) })),
    recent: [...document.querySelectorAll('.recent-server')].map((r) => ({
      name: shown(r.querySelector('.recent-name')).text, address: shown(r.querySelector('.recent-address')).text })),
    chatTitle: shown(document.querySelector('#chat-title')).text,
    // Where the chat log stands: how far it is scrolled, its whole height and the height shown.
    chatLog: (() => {
      const log = document.getElementById('chat-log');
      return log ? { top: Math.round(log.scrollTop), height: log.scrollHeight, shown: log.clientHeight } : null;
    })(),
    // The chat texts' links: the text shown and the address each opens.
    links: [...document.querySelectorAll('#chat-log a.bb-link')].map((a) => ({ text: a.textContent, href: a.href, box: box(a) })),
    rooms: rooms(),
    poke: shown(document.querySelector('#poke-notice')).text,
    pokeBox: document.querySelector('#poke-notice') ? box(document.querySelector('#poke-notice')) : null,
    keyringNotice: shown(document.querySelector('#keyring-notice p')).text,
    serverInfo: [...document.querySelectorAll('#server-info dt')].map((dt) => [dt.textContent,
      dt.nextElementSibling ? dt.nextElementSibling.textContent : '']),
    description: shown(document.querySelector('#channel-description')),
    away: shown(document.querySelector('#client-away')).text,
    volume: shown(document.querySelector('#client-volume-value')).text,
    meter: meter ? { value: Number(meter.getAttribute('aria-valuenow')), width: fill ? fill.getBoundingClientRect().width : 0,
      box: box(meter) } : null,
    pictures,
    // The lines that stand in for a list (none yet, loading) or say a panel is empty.
    notes: [...document.querySelectorAll('p.muted')].map((p) => p.textContent.trim()),
    // The page's own pictures still loading (or failed): a screenshot waits for them.
    iconsPending: [...document.querySelectorAll('img.icon')].filter((i) => !i.complete || i.naturalWidth === 0).length,
    ownTalking: ownTalk ? ownTalk.classList.contains('talking') : false,
    identities,
    // The account panel's badges: each one's name and description as shown, its image (loaded or not) and its tick.
    badges: [...document.querySelectorAll('.account-badges > li')].map((li) => {
      const image = li.querySelector('img');
      const show = li.querySelector('input[type="checkbox"]');
      return { uuid: li.dataset.uuid || '', name: shown(li.querySelector('.account-badge-name')).text,
        description: shown(li.querySelector('.account-badge-description')).text,
        image: image ? { src: image.src, loaded: image.complete && image.naturalWidth > 0 } : null,
        shown: show ? show.checked : false };
    }),
    // The account panel's user name and e-mail, in that order.
    accountNames: [...document.querySelectorAll('.account-names dd')].map((d) => d.textContent.trim()),
    alerts: [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent),
    // The questions over the window (a close that would end connections or running transfers, a sign-out that
    // would drop changes), each line and listed item.
    questions: [...document.querySelectorAll('[role="alertdialog"] p, [role="alertdialog"] li')]
      .map((q) => q.textContent.trim()),
    keys: [...document.querySelectorAll('kbd')].map((k) => ({ id: k.id, text: k.textContent })),
    statuses: [...document.querySelectorAll('[role="status"]')].map((a) => a.textContent.trim()),
    tooltips: [...document.querySelectorAll('[role="tooltip"]')].map((a) => a.textContent.trim()),
    scripts: document.scripts.length,
    focus: focused && focused !== document.body ? { tag: focused.tagName.toLowerCase(), id: focused.id,
      label: label(focused), group: group(focused), text: cut(focused.textContent.trim()) } : null,
  };
}

// A start for the connection of the server tab shown, to the loopback address.
function startShownAgain() {
  const shown = document.querySelector('main.server[data-connection]');
  const internal = window.vlclient_internal;
  if (!shown || !internal || typeof internal.startConnection !== 'function') return;
  try {
    internal.startConnection(Number(shown.dataset.connection), { address: '127.0.0.1' });
  } catch (error) {
    // A refused call is no fault of the hook's.
  }
}

// Writes the picture after each change of the DOM, of a control's value, of a scroll position or of the focus (an
// element's or the window's), at most one write per `pause` ms, and only once the frame that shows the change was
// painted (the task after the next animation frame), so a screenshot taken when the picture fits shows what the
// picture says.
export function installTestHook(pause = 100) {
  const write = window.vlTestState;
  if (typeof write !== 'function') return;
  let waiting = false;
  const flush = () => {
    waiting = false;
    write(JSON.stringify(snapshot()));
  };
  const changed = () => {
    if (waiting) return;
    waiting = true;
    setTimeout(() => requestAnimationFrame(() => setTimeout(flush, 0)), pause);
  };
  new MutationObserver(changed).observe(document.documentElement,
    { subtree: true, childList: true, characterData: true, attributes: true });
  document.addEventListener('focusin', changed);
  document.addEventListener('focusout', changed);
  // The window's own focus (the picture's inFront) changes with no element's focus moving when another window
  // is made active, and a page that stands still writes no picture for it otherwise.
  window.addEventListener('focus', changed);
  window.addEventListener('blur', changed);
  // A control's value is a property, and a scrolled panel moves its boxes: the observer sees neither.
  document.addEventListener('input', changed, true);
  document.addEventListener('change', changed, true);
  document.addEventListener('scroll', changed, true);
  // The window tests load the page again while its connections run, as an engine's reload would; and they start
  // the shown tab's connection again while it runs, as any script of the page may call startConnection.
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F5' && e.ctrlKey && e.shiftKey) window.location.reload();
    if (e.key === 'F6' && e.ctrlKey && e.shiftKey) startShownAgain();
  });
  changed();
}
