// The updater as the page sees it: the phase, channel and server, whether a prepared update waits, and the
// check and restart actions. Knows nothing of the DOM; the settings' update section subscribes.
import { Observable } from './observable.js';

export const kUpdateChannels = ['latest', 'beta'];

// What the page shows for a state: a prepared update wins over the phase.
export function updateStatus(state) {
  if (!state) return 'unknown';
  if (state.update_ready) return 'ready';
  const phases = ['disabled', 'idle', 'download', 'validate', 'finished'];
  return phases.includes(state.phase) ? state.phase : 'unknown';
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
  // `closeWindow` ends the client once the patch program was asked to take over.
  constructor(api, closeWindow) {
    super();
    this.api = api;
    this.closeWindow = closeWindow;
    this.state = null;            // the last "getUpdateState" answer
    this.restarting = false;      // "Restart to update" was asked
    this.transfersRunning = false;   // the restart waits for the person's word on running transfers
    this.handOffFailed = false;   // the prepared update is still there after the restart was asked
    api.on('updateStateChanged', () => { this.load().catch(() => {}); });
    api.on('has_active_transfers_on_close', () => {
      if (!this.restarting) return;
      this.transfersRunning = true;
      this.notify();
    });
  }

  async load() {
    const [state] = await this.api.call('getUpdateState');
    this.state = state && typeof state === 'object' ? state : null;
    this.notify();
  }

  async checkNow() {
    await this.api.call('checkForUpdate');
    await this.load();
  }

  async setChannel(channel) {
    this.api.send('setUpdateChannel', channel);
    await this.load();
  }

  // Hands the update to the patch program and closes the client; while transfers run the native side asks
  // first (has_active_transfers_on_close) and the run waits for ignoreTransfers.
  async restart() {
    this.restarting = true;
    this.handOffFailed = false;
    this.notify();
    await this.api.call('runUpdate');
    await this.closeWhenHandedOff();
  }

  async answerTransfers(restartAnyway) {
    this.transfersRunning = false;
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
