// Whether an end may go ahead, and what it would cut: the one owner every road that ends a connection or the
// window asks. A Disconnect (and a server tab closed by a key) asks it through Client.requestDisconnect; the
// window's close (its title bar, the window manager, the taskbar) and a restart to update reach the native side,
// which holds the window while transfers or connections run and tells the page ("has_active_transfers_on_close",
// "has_live_connections_on_close"), and the owner asks. What runs is named: each connection's channel transfers,
// the page's own transfers (a room's attachments, the own avatar) from the sources that report them, and the live
// connections by their servers. One question stands over the window at a time, and it goes when its cause ends
// (the transfers ended, the connection was lost or kicked). The page's own transfers of each connection are told
// to the native side ("setTotalActiveOrPendingUiTransfers"), which counts them before a close.
//
// Knows nothing of the DOM; the title bar draws the question.
import { Observable } from './observable.js';
import { filesOf } from './files.js';
import { Status } from './session.js';

// The roads that ask.
export const Road = { Disconnect: 'disconnect', Close: 'close', Restart: 'restart' };
// Why the end waits: transfers that would be cut, or connections that would end.
export const Cause = { Transfers: 'transfers', Connections: 'connections' };
// The native side's words that it held the window.
export const kTransfersOnClose = 'has_active_transfers_on_close';
export const kLiveConnectionsOnClose = 'has_live_connections_on_close';
// The kinds of what runs, as the question names them.
export const Kind = { Download: 'download', Upload: 'upload', Attachment: 'attachment', AttachmentSave: 'attachmentSave',
  AttachmentFetch: 'attachmentFetch', Avatar: 'avatar' };

// The window as the page closes it (the native side's window object, or a test's).
const closeTheWindow = () => {
  const target = globalThis.window;
  if (target && typeof target.close === 'function') target.close();
};

export class Ends extends Observable {
  // `client`: the page's connections (Client); `closeWindow` closes the window once its end is confirmed.
  constructor(client, closeWindow = closeTheWindow) {
    super();
    this.client = client;
    this.api = client.api;
    this.closeWindow = closeWindow;
    this.sources = new Set();    // {transfersOf(sessionId or null), subscribe}: the page's own transfers
    this.question = null;        // {road, sessionId, cause, transfers: [{kind, name, server}], servers: [name]}
    this.restart = null;         // the waiting restart's answer (goAhead) => promise, while the native side holds it
    this.reported = new Map();   // connection id -> the count of the page's own transfers the native side has
    this.watched = new WeakSet();   // the connections' channel files whose changes are followed
    this.api.on(kTransfersOnClose, () => this.onHeld(Cause.Transfers).catch(() => {}));
    this.api.on(kLiveConnectionsOnClose, () => this.onHeld(Cause.Connections).catch(() => {}));
    client.subscribe(() => this.changed());
  }

  // A model whose transfers the page runs itself: `transfersOf(sessionId)` answers [{kind, name}] of that
  // connection (null: those of no connection, which only the window's end cuts).
  addSource(source) {
    if (this.sources.has(source)) return;
    this.sources.add(source);
    source.subscribe(() => this.changed());
    this.changed();
  }

  // ---- what runs ----

  // The page's own transfers of a connection (or, for null, of none).
  own(sessionId) {
    return [...this.sources].flatMap((source) => source.transfersOf(sessionId));
  }

  // What ending the connection `session` cuts: its channel transfers and the page's own of it.
  transfersOf(session) {
    const server = session.serverName;
    const channel = session.files ? session.files.transfers().filter(({ transfer }) => transfer.state === 'running')
      .map(({ transfer }) => ({ kind: transfer.upload ? Kind.Upload : Kind.Download, name: transfer.name })) : [];
    return [...channel, ...this.own(session.id)].map((t) => ({ ...t, server }));
  }

  // What the window's end cuts: every connection's transfers and those of none.
  windowTransfers() {
    return [...[...this.client.sessions.values()].flatMap((s) => this.transfersOf(s)),
      ...this.own(null).map((t) => ({ ...t, server: '' }))];
  }

  // The servers of the connections that are up or on their way.
  liveServers() {
    return [...this.client.sessions.values()].filter((s) => !s.dead).map((s) => s.serverName);
  }

  // The native side's channel transfers of these connections, followed so that the page names them and hears
  // their end (a page loaded again did not start them). A connection that is down (lost, or its tab about to
  // close) has no transfers left, and the native side no record to ask: it is not asked.
  async follow(sessions) {
    await Promise.all(sessions.filter((s) => s.status !== Status.Disconnected).map((s) => {
      const files = filesOf(this.client, s);
      if (!this.watched.has(files)) {
        this.watched.add(files);
        files.subscribe(() => this.changed());
      }
      return files.followRunning().catch(() => {});
    }));
  }

  // ---- the roads ----

  // A Disconnect of the connection `id` (its talk bar's, a tab closed by a key): goes at once unless it would cut
  // transfers, which the question names. True when it went.
  async requestDisconnect(id) {
    const session = this.client.sessions.get(id);
    if (!session || this.question) return false;
    await this.follow([session]);
    if (this.client.sessions.get(id) !== session || this.question) return false;
    const transfers = session.status === Status.Disconnected ? [] : this.transfersOf(session);
    if (transfers.length === 0) {
      await this.client.disconnect(id);
      return true;
    }
    this.ask({ road: Road.Disconnect, sessionId: id, cause: Cause.Transfers, transfers, servers: [session.serverName] });
    return false;
  }

  // A restart to update waits for the native side's word: `answer(goAhead)` is its end, whichever question comes.
  awaitRestart(answer) {
    this.restart = answer;
  }

  // The restart went on without a question (or was given up): nothing waits any more.
  restartSettled() {
    this.restart = null;
  }

  // The native side held the window: its close (or a restart) waits for the person's word.
  async onHeld(cause) {
    const road = this.restart ? Road.Restart : Road.Close;
    // The question over the window already asks about its end.
    if (this.question && this.question.road !== Road.Disconnect) return;
    await this.follow([...this.client.sessions.values()]);
    if (this.question && this.question.road !== Road.Disconnect) return;
    this.ask({ road, sessionId: 0, cause, transfers: cause === Cause.Transfers ? this.windowTransfers() : [],
      servers: this.liveServers() });
  }

  ask(question) {
    this.question = question;
    this.notify();
  }

  // The person's answer: true ends what runs and goes ahead, false keeps everything as it is.
  async answer(goAhead) {
    const question = this.question;
    if (!question) return;
    this.question = null;
    this.notify();
    if (question.road === Road.Restart) {
      const restart = this.restart;
      this.restart = null;
      if (restart) await restart(goAhead);
      return;
    }
    if (!goAhead) return;
    if (question.road === Road.Disconnect) {
      await this.client.disconnect(question.sessionId);
      return;
    }
    if (question.cause === Cause.Transfers) await this.api.call('ignoreTransfers', true).catch(() => {});
    await this.closeWithGoodbyes();
  }

  // The confirmed close: the program first takes the confirmation and stops taking the links of later starts (one
  // would reach this page on its way out and be lost; the start waits for the program's end and opens the link
  // itself), then every connection says goodbye, then the window goes.
  async closeWithGoodbyes(closeWindow = this.closeWindow) {
    if (this.question) {
      this.question = null;
      this.notify();
    }
    await this.api.call('beginClose').catch(() => {});
    await this.client.disconnectAll();
    closeWindow();
  }

  // ---- its causes, followed ----

  changed() {
    this.report();
    const question = this.question;
    if (!question) return;
    const next = this.current(question);
    if (next === question) return;
    this.question = next;
    // The restart's question went with its cause: the native side forgets the restart that waited.
    if (!next && question.road === Road.Restart) {
      const restart = this.restart;
      this.restart = null;
      if (restart) restart(false).catch(() => {});
    }
    this.notify();
  }

  // The question as its cause stands now: the same one, one naming what still runs, or null when nothing it asked
  // about is left.
  current(question) {
    if (question.road === Road.Disconnect) {
      const session = this.client.sessions.get(question.sessionId);
      // Lost, kicked or ended: the connection's transfers ended with it.
      if (!session || session.status === Status.Disconnected) return null;
      return this.renamed(question, this.transfersOf(session), question.servers);
    }
    const servers = this.liveServers();
    if (question.cause === Cause.Connections) {
      return servers.length === 0 ? null : this.renamed(question, [], servers);
    }
    const transfers = this.windowTransfers();
    // Transfers the page could not name (the native side's alone) are asked about until the person answers.
    if (transfers.length === 0 && question.transfers.length > 0) return null;
    return this.renamed(question, transfers, servers);
  }

  renamed(question, transfers, servers) {
    const same = (a, b) => a.length === b.length && a.every((x, i) => JSON.stringify(x) === JSON.stringify(b[i]));
    if (question.road === Road.Disconnect && transfers.length === 0) return null;
    if (same(transfers, question.transfers) && same(servers, question.servers)) return question;
    return { ...question, transfers, servers };
  }

  // The count of the page's own transfers of each connection that is up, told to the native side when it changed,
  // and once as the connection is first seen up: a page loaded again must not leave the count of the one before.
  report() {
    for (const [id, session] of this.client.sessions) {
      if (session.status !== Status.Established) {
        this.reported.delete(id);
        continue;
      }
      const count = this.own(id).length;
      if (this.reported.get(id) === count) continue;
      this.reported.set(id, count);
      this.api.call('setTotalActiveOrPendingUiTransfers', id, count).catch(() => {});
    }
    for (const id of this.reported.keys()) if (!this.client.sessions.has(id)) this.reported.delete(id);
  }
}
