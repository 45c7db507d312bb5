// The settings' sound section: the devices as the connections have them open now (without a connection, as the
// next one opens them; the default entry names the device the sound server chose), chosen once for every
// connection; the voice processing switches and the voice activation level as the library reads them back, the
// microphone's level, and a microphone test that records and plays back what it hears.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { Side } from '../client.js';
import { html, Meter, useMeter } from './controls.js';

function DeviceSelect({ client, session, io, onStatus }) {
  const devices = client.devices[io];
  const id = `settings-device-${io}`;
  // The choice shows at once, while the device is opened (and stays when that fails: the error says so).
  const [pending, setPending] = useState(null);
  return html`
    <label class="field" for=${id}><span>${t(io === Side.Capture ? 'sound.capture' : 'sound.playback')}</span>
      <select id=${id} value=${pending !== null ? pending : client.deviceOf(session, io)}
        disabled=${!devices || devices.list.length === 0}
        onChange=${async (e) => {
          const value = e.currentTarget.value;
          setPending(value);
          const error = await client.setDevice(session ? session.id : 0, io, value);
          onStatus(error);
          if (!error) setPending(null);
        }}>
        ${devices ? devices.list.map((d) => html`<option value=${d.id}>${d.name}</option>`)
          : html`<option value="">${t('sound.noDevices')}</option>`}
      </select>
    </label>`;
}

// Record, then play back, then stop: one button that says what its next press does. Leaving the test by any way
// (another tab, the start page, the bookmarks, another session) ends the step that runs: a recording left running
// would keep the connection from sending and hearing anything.
function MicrophoneTest({ client, session, onStatus }) {
  const [step, setStep] = useState('idle');   // 'idle', 'recording', 'playing'
  const running = useRef(step);
  running.current = step;
  useEffect(() => () => {
    const end = { recording: 'stopRecording', playing: 'stop' }[running.current];
    if (end) client.micTest(session.id, end).catch(() => {});
  }, [session.id]);
  const next = { idle: ['record', 'recording', 'sound.testStart'], recording: ['play', 'playing', 'sound.testPlay'],
    playing: ['stop', 'idle', 'sound.testStop'] }[step];
  return html`
    <div class="mic-test">
      <button id="settings-mic-test" aria-pressed=${step !== 'idle'} onClick=${async () => {
        const error = await client.micTest(session.id, next[0]);
        onStatus(error);
        if (!error) setStep(next[1]);
      }}>${t(next[2])}</button>
      <span class="muted" role="status" id="settings-mic-test-status">${t(`sound.test.${step}`)}</span>
    </div>`;
}

export function SoundSettings({ client, onStatus }) {
  useMeter(client);
  // The tab in use has the microphone: its connection is the one the test records and the processing shows.
  const inUse = client.sessionInUse();
  const session = inUse && inUse.status !== 0 ? inUse : [...client.sessions.values()].find((s) => s.status !== 0) || null;
  useEffect(() => { if (session) client.loadProcessing(session.id).catch(() => {}); }, [session ? session.id : 0]);
  const dsp = session && session.processing;
  const [vad, setVad] = useState(null);   // the level while the slider moves
  const vadShown = vad !== null ? vad : dsp && dsp.vadLevel !== null ? dsp.vadLevel : -20;
  const toggle = (key) => async () => onStatus(await client.setProcessing(session.id, { [key]: !dsp[key] }));
  return html`
    <section aria-labelledby="settings-sound">
      <h3 id="settings-sound">${t('sound.title')}</h3>
      <${DeviceSelect} client=${client} session=${session} io=${Side.Capture} onStatus=${onStatus} />
      <${DeviceSelect} client=${client} session=${session} io=${Side.Playback} onStatus=${onStatus} />
      <p class="hint" id="settings-device-note">${t('sound.everyConnection')}</p>
      ${!session ? html`<p class="muted">${t('sound.connectFirst')}</p>` : html`
        ${[['aec', 'sound.echo'], ['denoise', 'sound.noise'], ['agc', 'sound.gain']].map(([key, label]) => html`
          <label class="check" for=${`settings-${key}`}>
            <input type="checkbox" id=${`settings-${key}`} checked=${Boolean(dsp && dsp[key])} disabled=${!dsp}
              onChange=${toggle(key)} />
            ${t(label)}</label>`)}
        <label class="field" for="settings-vad"><span>${t('sound.vadLevel', { level: vadShown })}</span>
          <input type="range" id="settings-vad" min="-50" max="50" step="1" value=${vadShown} disabled=${!dsp}
            onInput=${(e) => setVad(Number(e.currentTarget.value))}
            onChange=${async (e) => { const v = Number(e.currentTarget.value); setVad(null);
              onStatus(await client.setVoiceActivationLevel(session.id, v)); }} />
        </label>
        <${MicrophoneTest} client=${client} session=${session} onStatus=${onStatus} />`}
      <div class="meter-row"><span aria-hidden="true">${t('sound.level')}</span>
        <${Meter} level=${client.level} id="settings-meter" /></div>
    </section>`;
}
