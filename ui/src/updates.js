// The updater as the page sees it: the phase, channel and server, whether a prepared update waits, and the
// check and restart actions. Knows nothing of the DOM; the settings' update section subscribes.
import { Observable } from './observable.js';

export const kUpdateChannels = ['latest', 'beta'];

// The reason shown beside a status that has one.
export function statusReason(state, status) {
  const field = { failed: 'check_error', updateFailed: 'update_error', installFailed: 'install_error' }[status];
  return state && field && typeof state[field] === 'string' ? state[field] : '';
}

// What the page shows for a state: a prepared update wins over the phase; a build without an update server is
// not "off"; idle is "up to date" only once a check worked, not before the first one ("unchecked") nor after
// one that failed ("failed", with its reason beside it), nor when the patch program could not install the
// update it was handed ("installFailed", with its reason: said after the restart, and while the service offers
// that same build, until the person asks to try again), nor when the newer build it named could not be prepared
// ("updateFailed": its patch missing, broken or refused, with the reason); "checking" while a "Check now" waits
// for its outcome.
export function updateStatus(state, checking = false) {
  if (!state) return 'unknown';
  if (state.update_ready) return 'ready';
  if (state.configured === false) return 'notSetUp';
  const phases = ['disabled', 'idle', 'download', 'validate', 'finished'];
  const phase = phases.includes(state.phase) ? state.phase : 'unknown';
  if (phase !== 'idle') return phase;
  if (checking) return 'checking';
  if (typeof state.install_error === 'string' && state.install_error !== '') return 'installFailed';
  if (typeof state.check_error === 'string' && state.check_error !== '') return 'failed';
  if (typeof state.update_error === 'string' && state.update_error !== '') return 'updateFailed';
  return state.checked === true ? 'idle' : 'unchecked';
}

const pad = (n) => String(n).padStart(2, '0');

// When a check last worked, "2025-05-01 14:05" in local time; '' for never.
export function lastSuccessText(state) {
  const ms = state ? Number(state.last_success) : 0;
  if (!Number.isFinite(ms) || ms <= 0) return '';
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// The version "info.json" names, when it names one as text.
export function publishedVersion(state) {
  if (!state || typeof state.latest_info_json !== 'string' || state.latest_info_json === '') return '';
  try {
    const info = JSON.parse(state.latest_info_json);
    return info && typeof info.version === 'string' ? info.version : '';
  } catch (error) {
    return '';
  }
}

export class Updates extends Observable {
  // `closeWindow` ends the client once the patch program was asked to take over; `ends` (ends.js) asks the
  // person while the restart would cut transfers or connections (none: the restart never waits).
  constructor(api, closeWindow, ends = null) {
    super();
    this.api = api;
    this.closeWindow = closeWindow;
    this.ends = ends;
    this.state = null;            // the last "getUpdateState" answer
    this.channelNotKept = false;  // the last channel chosen was not stored
    this.restarting = false;      // "Restart to update" was asked
    this.handOffFailed = false;   // the prepared update is still there after the restart was asked
    this.checking = false;        // "Check now" was asked and its outcome has not come
    api.on('updateStateChanged', () => {
      this.checking = false;
      this.load().catch(() => {});
    });
  }

  async load() {
    const [state] = await this.api.call('getUpdateState');
    this.state = state && typeof state === 'object' ? state : null;
    this.notify();
  }

  async checkNow() {
    this.checking = true;
    this.notify();
    await this.api.call('checkForUpdate');
    await this.load();
    // Without a server nothing is asked, and no outcome will come.
    if (this.state && this.state.configured === false) {
      this.checking = false;
      this.notify();
    }
  }

  // The channel as stored is what the state reads back: one the settings did not keep is named on the page.
  async setChannel(channel) {
    this.api.send('setUpdateChannel', channel);
    await this.load();
    this.channelNotKept = Boolean(this.state) && this.state.channel !== channel;
    this.notify();
  }

  // Hands the update to the patch program and closes the client. While that would cut transfers or end
  // connections the native side holds the restart and the person is asked over the window (ends.js); their
  // answer goes on with answerTransfers.
  async restart() {
    this.restarting = true;
    this.handOffFailed = false;
    this.notify();
    if (this.ends) this.ends.awaitRestart((goAhead) => this.answerTransfers(goAhead));
    await this.api.call('runUpdate');
    if (this.ends) this.ends.restartSettled();
    await this.closeWhenHandedOff();
  }

  async answerTransfers(restartAnyway) {
    if (!restartAnyway) this.restarting = false;
    this.notify();
    await this.api.call('ignoreTransfers', restartAnyway);
    if (restartAnyway) await this.closeWhenHandedOff();
  }

  // A prepared update that is still there was not taken by the patch program: the client stays.
  async closeWhenHandedOff() {
    await this.load();
    if (this.state && this.state.update_ready) {
      this.restarting = false;
      this.handOffFailed = true;
      this.notify();
      return;
    }
    this.closeWindow();
  }
}
