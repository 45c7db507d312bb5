// The account of the ui_account benchmarks: 100 identities and 1,000 bookmarks in 20 folders, as the native
// side sends them in "identitiesChangedEvent" and "bookmarksChangedEvent". Each folder's entries (and the
// folders at the top level) keep a person's order that is not their name order, linked by sort_order; the
// listing comes in another order again, as the item store hands it out. Beside the events: the same entries
// already in the page's shape and in the order they are shown, for the floors.
export const kIdentities = 100;
export const kFolders = 20;
export const kBookmarks = 1000;
export const kUsername = 'amy.lindqvist';
export const kEmail = 'amy.lindqvist@example.test';

// A fixed sequence, so every run and both benchmarks see the same account.
function random(seed) {
  let x = seed >>> 0;
  return () => {
    x = (x + 0x6d2b79f5) >>> 0;
    let r = Math.imul(x ^ (x >>> 15), 1 | x);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };
}

function shuffled(list, next) {
  const out = list.slice();
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(next() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

const kWords = ['Aurora', 'Basalt', 'Cinder', 'Delta', 'Ember', 'Fjord', 'Granite', 'Harbor', 'Indigo', 'Juniper',
  'Kestrel', 'Lumen', 'Meadow', 'Nimbus', 'Onyx', 'Pioneer', 'Quarry', 'Raven', 'Summit', 'Tundra'];

export function makeAccount() {
  const next = random(20240611);
  const word = () => kWords[Math.floor(next() * kWords.length)];
  const uuid = (kind, n) => `${kind}${String(n).padStart(4, '0')}-7c1e-4b8a-9f02-${String(n * 7919).padStart(12, '0')}`;

  const identities = [];
  for (let i = 0; i < kIdentities; i += 1) {
    identities.push({ uuid: uuid('i', i), name: `${word()} ${i}`, nickname: `${word().toLowerCase()}_${i}`,
      phonetic_nicknames: '', is_default: i === 37, quality: 8 + (i % 24) });
  }
  // The page shows the identities in the order they are listed.
  const listed = shuffled(identities, next);
  const shownIdentities = listed.map((i) => ({ uuid: i.uuid, name: i.name, nickname: i.nickname,
    phoneticNickname: '', isDefault: i.is_default, level: i.quality }));

  // The person's order: folders in a shuffled order, each with its bookmarks in a shuffled order.
  const folders = shuffled(Array.from({ length: kFolders }, (_, f) => ({ uuid: uuid('f', f), name: `${kWords[f]} servers`,
    parent_id: '', is_remote: false })), next);
  const shown = [];
  const bookmarks = [];
  let n = 0;
  for (const folder of folders) {
    const own = [];
    for (let i = 0; i < kBookmarks / kFolders; i += 1, n += 1) {
      own.push({ uuid: uuid('b', n), name: `${word()} ${word()} ${n}`, address: `voice${n}.${word().toLowerCase()}.example.test`,
        port: n % 3 === 0 ? 9987 : 10000 + n, nickname: n % 4 === 0 ? '' : `amy-${n}`, server_password: n % 5 === 0 ? `pw-${n}` : '',
        default_channel: n % 2 === 0 ? 'Lobby' : '', default_channel_password: '', identity: n % 7 === 0 ? uuid('i', n % kIdentities) : '',
        parent_id: folder.uuid, autoconnect: false });
    }
    const ordered = shuffled(own, next);
    ordered.forEach((b, i) => { b.sort_order = i + 1 < ordered.length ? ordered[i + 1].uuid : ''; });
    bookmarks.push(...ordered);
    shown.push({ folder, entries: ordered });
  }
  folders.forEach((f, i) => { f.sort_order = i + 1 < folders.length ? folders[i + 1].uuid : ''; });

  // The floors' lists: the entries as the page keeps them, in the order they are shown.
  const page = (b) => ({ uuid: b.uuid, name: b.name, address: b.address, port: b.port, nickname: b.nickname,
    channel: b.default_channel, identity: b.identity, parentId: b.parent_id, sortOrder: b.sort_order,
    hasPassword: b.server_password !== '' });
  const inOrder = shown.map(({ folder, entries }) => ({
    folder: { uuid: folder.uuid, name: folder.name, parentId: '', sortOrder: folder.sort_order },
    entries: entries.map(page) }));

  return {
    identities: listed,
    tree: { folders: shuffled(folders, next), bookmarks: shuffled(bookmarks, next) },
    shown: { identities: shownIdentities, folders: inOrder },
  };
}
