// The private conversations of one server tab and whom each is held with. A server numbers its clients per
// connection: the number of a client that left, and after a reconnect or a server restart any number, may be
// someone else's. So a conversation follows its partner by the client's unique id (the same person back under a
// new number is the same conversation, its draft included), and a text of it goes only to the client that
// carries that unique id now. With nobody carrying it (the partner left, the connection is down), or for a
// partner whose unique id was never known once its client left, the conversation can be read but not sent into.
// This object alone decides who a private text goes to; the page asks it on every road.

// The conversations kept at most: one a distinct unique id that wrote to the own client, which a server can make
// up without end. Over it the oldest conversation whose partner is gone makes room.
export const kPartnerLimit = 200;

// A client's unique id as the tree holds it ('' when it showed none).
export function uniqueIdOf(client) {
  const uid = client && client.properties ? client.properties.uniqueIdentifier : '';
  return typeof uid === 'string' ? uid : '';
}

export class Partners {
  constructor() {
    this.all = new Map();   // conversation key -> {key, uid, clientId (0: gone), name}, in the order they came
    this.next = 1;
  }

  get size() {
    return this.all.size;
  }

  // The conversations in their order.
  list() {
    return [...this.all.values()];
  }

  get(key) {
    return this.all.get(key) || null;
  }

  nameOf(key) {
    const partner = this.all.get(key);
    return partner ? partner.name : '';
  }

  // The conversation with the client of `clientId` as it is now (`uid` its unique id, '' when unknown; `name` its
  // nickname): the one held with that unique id, else with that very client while it stays, else a new one.
  withClient(clientId, uid, name) {
    let partner = uid !== '' ? this.list().find((p) => p.uid === uid) : null;
    if (!partner) partner = this.list().find((p) => p.uid === '' && p.clientId === clientId && uid === '') || null;
    // Another conversation still tied to this number belongs to whoever had it before.
    for (const other of this.all.values()) if (other !== partner && other.clientId === clientId) other.clientId = 0;
    if (!partner) {
      partner = { key: `private:${this.next++}`, uid, clientId, name };
      this.all.set(partner.key, partner);
      this.bound();
    }
    partner.clientId = clientId;
    if (name) partner.name = name;
    return partner;
  }

  // The conversation whose partner is the client of `clientId` now, or null.
  ofClient(clientId) {
    if (!clientId) return null;
    return this.list().find((p) => p.clientId === clientId) || null;
  }

  // The client a text of the conversation goes to now: its partner's client while the tree shows it with the
  // partner's unique id; 0 when nobody may have it.
  targetOf(tree, key) {
    const partner = this.all.get(key);
    if (!partner || partner.clientId === 0) return 0;
    const client = tree.clients.get(partner.clientId);
    if (!client || (partner.uid !== '' && uniqueIdOf(client) !== partner.uid)) return 0;
    return partner.clientId;
  }

  // A client of the tree moved, came (`entered`: it was not in the tree before) or left, as the tree has applied
  // it: a conversation follows its partner to the client that carries its unique id, and one whose partner is not
  // there any more has none. Without a unique id a client that comes under the partner's number is someone else.
  onClientMoved(tree, clientId, entered) {
    const client = tree.clients.get(clientId) || null;
    const uid = uniqueIdOf(client);
    for (const partner of this.all.values()) {
      if (partner.clientId === clientId) {
        const stays = client !== null && (partner.uid !== '' ? uid === partner.uid : !entered);
        if (!stays) partner.clientId = this.carrierOf(tree, partner.uid);
      } else if (partner.clientId === 0 && uid !== '' && partner.uid === uid) {
        partner.clientId = clientId;
      }
    }
  }

  // The connection ended: nobody of its tree is there any more.
  allGone() {
    for (const partner of this.all.values()) partner.clientId = 0;
  }

  // A client of the tree that carries that unique id (0 for none, or for no unique id).
  carrierOf(tree, uid) {
    if (uid === '') return 0;
    for (const client of tree.clients.values()) if (uniqueIdOf(client) === uid) return client.id;
    return 0;
  }

  bound() {
    while (this.all.size > kPartnerLimit) {
      const gone = this.list().find((p) => p.clientId === 0);
      if (!gone) return;
      this.all.delete(gone.key);
    }
  }
}
