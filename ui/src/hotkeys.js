// The page's hotkeys: the keys of the default hotkey profile bound to the page's own actions (push to talk,
// which holds the microphone open while the keys are down, and the two mute toggles), recorded through the
// hotkey API and kept by it; a bound hotkey comes back as "onHotkey" with its action as "target" and
// "Activate" or "Deactivate" as its mode.
import { Observable } from './observable.js';

// Actions: `paired` ones act on press and on release.
export const kHotkeyActions = [
  { id: 'talk', label: 'hotkey.talk', paired: true },
  { id: 'mute', label: 'hotkey.mute', paired: false },
  { id: 'deafen', label: 'hotkey.deafen', paired: false },
];
const kApplyFormat = 2;   // applyHotkeyProfile's document of a profile with its hotkeys
// The recording tells each key that goes down (with the ones held with it) but no release: a combination is
// taken once no further key has gone down for this long.
const kSettleMs = 1500;
// A recording that got no key for this long ends: with the helper gone no key can come.
export const kNoKeyMs = 20000;
// The hotkey domain's answer to a recording while the hotkey helper is missing or has ended.
const kErrorNoHelper = 1796;

function keysOf(list) {
  return (Array.isArray(list) ? list : []).filter((k) => k && typeof k.identifier === 'string' && k.identifier !== '')
    .map((k) => ({ identifier: k.identifier,
      display_name: typeof k.display_name === 'string' && k.display_name !== '' ? k.display_name : k.identifier }));
}

// The document half that fires the action (`release` for the release of a paired one).
function half(action, release) {
  return { uuid: `${action}-${release ? 'up' : 'down'}`, mode: release ? 'Deactivate' : 'Activate', type: 0,
    target: action, description: '' };
}

export class Hotkeys extends Observable {
  // `errorText(code)` answers the text of an error code, `text(key)` one of the interface's texts; a recording
  // ends `settle` ms after the last key went down.
  constructor(api, errorText, text = (key) => key, settle = kSettleMs, noKey = kNoKeyMs) {
    super();
    this.settle = settle;
    this.noKey = noKey;
    this.timer = null;
    this.idle = null;            // ends a recording that no key reaches
    this.api = api;
    this.errorText = errorText;
    this.text = text;
    this.lastError = '';         // the last failed binding's text, shown until the next recording
    this.profile = '';           // the default profile's uuid ('' until it is known)
    this.bound = new Map();      // action id -> [{identifier, display_name}]
    this.recording = null;       // {action, keys, widest} while a combination is being recorded
    this.loads = 0;              // the latest read asked for; an older answer is dropped
    this.live = true;            // false once the page that shows these hotkeys is gone
    // Another installation of the account (or another part of this one) changed the profiles: read them again,
    // unless a recording is under way, whose binding will read what it needs.
    api.on('hotkeyProfilesChangedEvent', () => {
      if (this.live && !this.recording) this.load().catch(() => {});
    });
  }

  // The page that showed these hotkeys is gone: a recording stops and change events are no longer followed.
  dispose() {
    this.live = false;
    this.cancelRecording();
  }

  // Reads the default profile's hotkeys; answers '' or the error text.
  async load() {
    const asked = ++this.loads;
    let profiles;
    try {
      [profiles] = await this.api.call('getHotkeyProfiles');
    } catch (error) {
      return String(error.message || error);
    }
    if (asked !== this.loads) return '';
    const profile = (Array.isArray(profiles) ? profiles : []).find((p) => p && p.is_default === true && typeof p.uuid === 'string');
    if (!profile) return this.text('hotkey.noProfile');
    this.profile = profile.uuid;
    const [code, entries] = await this.api.call('getHotkeys', this.profile);
    if (asked !== this.loads) return '';
    if (Number(code) !== 0) return this.errorText(Number(code) >>> 0);
    this.bound = new Map();
    for (const entry of Array.isArray(entries) ? entries : []) {
      const down = entry && entry.down && typeof entry.down === 'object' ? entry.down : null;
      if (down && kHotkeyActions.some((a) => a.id === down.target)) this.bound.set(down.target, keysOf(entry.keys));
    }
    this.notify();
    return '';
  }

  // Records the next combination for `action`: the keys held together, taken once no more go down, then
  // bound at once. Answers '' or the error text of the recording's start.
  record(action) {
    this.cancelRecording();
    this.recording = { action, keys: [] };
    this.lastError = '';
    this.notify();
    return new Promise((resolve) => {
      const started = this.api.send('startInputRecording', (code) => {
        if (Number(code) === 0) {
          this.watchIdle(action);
          return resolve('');
        }
        this.recording = null;
        this.notify();
        if (Number(code) === kErrorNoHelper) return resolve(this.text('hotkey.noHelper'));
        return resolve(this.errorText(Number(code) >>> 0));
      }, (list) => this.onRecorded(action, keysOf(list)));
      if (!started) {
        this.recording = null;
        resolve(this.text('hotkey.noRecording'));
      }
    });
  }

  // Ends the recording of `action` when no key has come for a while, saying why.
  watchIdle(action) {
    clearTimeout(this.idle);
    const current = this.recording;
    this.idle = setTimeout(() => {
      if (this.recording !== current || !current || current.action !== action || current.keys.length > 0) return;
      this.stop();
      this.lastError = this.text('hotkey.noKeys');
      this.notify();
    }, this.noKey);
  }

  onRecorded(action, keys) {
    const current = this.recording;
    if (!current || current.action !== action || keys.length === 0) return;
    clearTimeout(this.idle);
    current.keys = keys;
    this.notify();
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      if (this.recording !== current) return;
      this.stop();
      this.bind(action, current.keys).then((error) => { this.lastError = error; this.notify(); });
    }, this.settle);
  }

  stop() {
    clearTimeout(this.timer);
    clearTimeout(this.idle);
    this.timer = null;
    this.idle = null;
    this.api.send('stopInputRecording');
    this.recording = null;
  }

  cancelRecording() {
    if (!this.recording) return;
    this.stop();
    this.notify();
  }

  // Binds `keys` to `action` (an empty list unbinds it) in the default profile; answers '' or the error text.
  async bind(action, keys) {
    if (this.profile === '') return this.text('hotkey.noProfile');
    const next = new Map(this.bound);
    if (keys.length > 0) next.set(action, keys); else next.delete(action);
    const hotkeys = kHotkeyActions.filter((a) => next.has(a.id)).map((a) => ({
      down: half(a.id, false), ...(a.paired ? { up: half(a.id, true) } : {}), keys: next.get(a.id) }));
    const [code] = await this.api.call('applyHotkeyProfile', kApplyFormat, { uuid: this.profile, hotkeys });
    if (Number(code) !== 0) return this.errorText(Number(code) >>> 0);
    this.bound = next;
    this.notify();
    return '';
  }
}
