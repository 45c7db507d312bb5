// One server's channel tree with its clients, built from the events the native side sends, in whatever
// order they come: a client may move into a channel not listed yet (it shows once the channel does), leave
// twice, or be updated before it was announced (the update waits for nothing and is kept).
// Channel and channel-parent ids are decimal texts as the events carry them; client ids are numbers.

const kRoot = '0';
const kCollator = new Intl.Collator();

function text(value) {
  return value === undefined || value === null ? '' : String(value);
}

export class ServerTree {
  constructor() {
    this.clear();
  }

  clear() {
    this.channels = new Map();   // id -> {id, parentId, order, properties}
    this.clients = new Map();    // id -> {id, channelId, properties, talking, whisper}
    this.version = 0;
    this.rowsCache = null;
  }

  changed() {
    this.version += 1;
    this.rowsCache = null;
  }

  putChannel(id, parentId, order, properties) {
    const key = text(id);
    if (key === '' || key === kRoot) return;
    const old = this.channels.get(key);
    this.channels.set(key, {
      id: key,
      parentId: parentId === undefined ? (old ? old.parentId : kRoot) : text(parentId) || kRoot,
      order: order === undefined ? (old ? old.order : kRoot) : text(order) || kRoot,
      properties: { ...(old ? old.properties : {}), ...(properties || {}) },
    });
  }

  deleteChannel(id) {
    const key = text(id);
    if (!this.channels.delete(key)) return;
    // Its sub-channels go with it; the server moves the clients out before it deletes a channel.
    for (const channel of [...this.channels.values()]) {
      if (channel.parentId === key) this.deleteChannel(channel.id);
    }
  }

  // Applies one event (its name and payload); answers whether the tree changed. Unknown events and
  // payloads of the wrong shape change nothing.
  apply(name, payload) {
    if (!payload || typeof payload !== 'object') return false;
    switch (name) {
      case 'channels':
        return this.applyChannelList(payload.info);
      case 'channelCreated':
        this.putChannel(payload.channelId, payload.parentId, payload.properties && payload.properties.order,
          payload.properties);
        break;
      case 'channelDeleted':
        this.deleteChannel(payload.channelId);
        break;
      case 'channelMoved':
        if (!this.channels.has(text(payload.channelId))) return false;
        this.putChannel(payload.channelId, payload.parentId, payload.order, undefined);
        break;
      case 'channelEdited':
      case 'channelPropertiesUpdated': {
        if (!this.channels.has(text(payload.channelId))) return false;
        const properties = payload.properties || {};
        this.putChannel(payload.channelId, undefined, properties.order, properties);
        break;
      }
      case 'clientMoved':
        return this.applyClientMove(payload);
      case 'clientPropertiesUpdated': {
        const client = this.clients.get(Number(payload.clientId));
        if (!client) return false;
        client.properties = { ...client.properties, ...(payload.properties || {}) };
        break;
      }
      case 'talkStatusChanged': {
        const client = this.clients.get(Number(payload.clientId));
        if (!client) return false;
        client.talking = Number(payload.status) === 1;
        client.whisper = client.talking && payload.isWhisper === true;
        break;
      }
      case 'connectStatusChanged':
        if (Number(payload.status) !== 0) return false;
        this.clear();
        break;
      default:
        return false;
    }
    this.changed();
    return true;
  }

  applyChannelList(info) {
    if (!info || typeof info !== 'object') return false;
    this.channels = new Map();
    const add = (entry) => {
      if (entry && typeof entry === 'object') this.putChannel(entry.id, entry.parentId, entry.order, entry.properties);
    };
    for (const entry of Array.isArray(info.rootChannels) ? info.rootChannels : []) add(entry);
    const sub = info.subChannels && typeof info.subChannels === 'object' ? info.subChannels : {};
    for (const list of Object.values(sub)) {
      for (const entry of Array.isArray(list) ? list : []) add(entry);
    }
    this.changed();
    return true;
  }

  applyClientMove(payload) {
    const id = Number(payload.clientId);
    if (!Number.isInteger(id)) return false;
    const target = text(payload.newChannelId);
    if (target === '' || target === kRoot) {
      // Left the server (or out of view): a second leave finds nothing.
      if (!this.clients.delete(id)) return false;
    } else {
      const old = this.clients.get(id);
      this.clients.set(id, {
        id,
        channelId: target,
        properties: { ...(old ? old.properties : {}), ...(payload.properties || {}) },
        talking: old ? old.talking : false,
        whisper: old ? old.whisper : false,
      });
    }
    this.changed();
    return true;
  }

  // The channel's name as shown (never empty).
  static channelName(channel) {
    const name = text(channel.properties.name);
    return name === '' ? `#${channel.id}` : name;
  }

  static clientName(client) {
    const name = text(client.properties.nickname);
    return name === '' ? `#${client.id}` : name;
  }

  // Siblings in the server's order: each channel's "order" is the id of the sibling above it (0: first).
  // Channels whose chain is broken follow, by id, so none is ever lost.
  static ordered(siblings) {
    const below = new Map();
    for (const channel of siblings) {
      if (!below.has(channel.order)) below.set(channel.order, channel);
    }
    const out = [];
    const seen = new Set();
    let next = below.get(kRoot);
    while (next && !seen.has(next.id)) {
      seen.add(next.id);
      out.push(next);
      next = below.get(next.id);
    }
    if (out.length < siblings.length) {
      const rest = siblings.filter((c) => !seen.has(c.id)).sort((a, b) => Number(a.id) - Number(b.id));
      out.push(...rest);
    }
    return out;
  }

  // Clients of a channel: higher talk power first, then by name.
  static orderedClients(clients) {
    return clients.sort((a, b) => {
      const power = (Number(b.properties.talkPower) || 0) - (Number(a.properties.talkPower) || 0);
      if (power !== 0) return power;
      const byName = kCollator.compare(ServerTree.clientName(a), ServerTree.clientName(b));
      return byName !== 0 ? byName : a.id - b.id;
    });
  }

  // The tree as rows for the list: {kind: "channel"|"client", key, depth, item}, depth first, each channel
  // followed by its clients and then its sub-channels. A channel whose parent is unknown is shown at the top
  // level rather than hidden.
  rows() {
    if (this.rowsCache) return this.rowsCache;
    const children = new Map();
    for (const channel of this.channels.values()) {
      const parent = this.channels.has(channel.parentId) ? channel.parentId : kRoot;
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(channel);
    }
    const members = new Map();
    for (const client of this.clients.values()) {
      if (!members.has(client.channelId)) members.set(client.channelId, []);
      members.get(client.channelId).push(client);
    }
    const rows = [];
    const visited = new Set();
    // Allocates nothing for the many channels without sub-channels or with one client.
    const walk = (parent, depth) => {
      const siblings = children.get(parent);
      if (!siblings) return;
      for (const channel of siblings.length > 1 ? ServerTree.ordered(siblings) : siblings) {
        if (visited.has(channel.id)) continue;
        visited.add(channel.id);
        rows.push({ kind: 'channel', key: `c${channel.id}`, depth, item: channel });
        const inside = members.get(channel.id);
        if (inside) {
          for (const client of inside.length > 1 ? ServerTree.orderedClients(inside) : inside) {
            rows.push({ kind: 'client', key: `u${client.id}`, depth: depth + 1, item: client });
          }
        }
        walk(channel.id, depth + 1);
      }
    };
    walk(kRoot, 0);
    this.rowsCache = rows;
    return rows;
  }
}
