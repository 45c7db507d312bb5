// The settings' sound section: the connection's devices, voice processing and voice activation level.
import { useState } from 'preact/hooks';
import { t } from '../i18n.js';
import { html, Meter, useMeter } from './controls.js';

function DeviceSelect({ client, session, io, onStatus }) {
  const devices = client.devices[io];
  const id = `settings-device-${io}`;
  const [chosen, setChosen] = useState('');
  return html`
    <label class="field" for=${id}><span>${t(io === 1 ? 'sound.capture' : 'sound.playback')}</span>
      <select id=${id} value=${chosen || (devices ? devices.defaultId : '')} disabled=${!devices || devices.list.length === 0}
        onChange=${async (e) => { const value = e.currentTarget.value; setChosen(value);
          onStatus(await client.setDevice(session.id, io, value)); }}>
        ${devices ? devices.list.map((d) => html`<option value=${d.id}>${d.name}</option>`)
          : html`<option value="">${t('sound.noDevices')}</option>`}
      </select>
    </label>`;
}

export function SoundSettings({ client, onStatus }) {
  useMeter(client);
  const session = [...client.sessions.values()].find((s) => s.status !== 0) || null;
  const [dsp, setDsp] = useState({ aec: true, denoise: true, agc: true });
  const [vad, setVad] = useState(-20);
  const toggle = (key) => async () => {
    const next = { ...dsp, [key]: !dsp[key] };
    setDsp(next);
    onStatus(await client.setProcessing(session.id, { [key]: next[key] }));
  };
  return html`
    <section aria-labelledby="settings-sound">
      <h3 id="settings-sound">${t('sound.title')}</h3>
      ${!session ? html`<p class="muted">${t('sound.connectFirst')}</p>` : html`
        <${DeviceSelect} client=${client} session=${session} io=${1} onStatus=${onStatus} />
        <${DeviceSelect} client=${client} session=${session} io=${0} onStatus=${onStatus} />
        ${[['aec', 'sound.echo'], ['denoise', 'sound.noise'], ['agc', 'sound.gain']].map(([key, label]) => html`
          <label class="check" for=${`settings-${key}`}>
            <input type="checkbox" id=${`settings-${key}`} checked=${dsp[key]} onChange=${toggle(key)} />
            ${t(label)}</label>`)}
        <label class="field" for="settings-vad"><span>${t('sound.vadLevel', { level: vad })}</span>
          <input type="range" id="settings-vad" min="-50" max="50" step="1" value=${vad}
            onChange=${async (e) => { const v = Number(e.currentTarget.value); setVad(v);
              onStatus(await client.setVoiceActivationLevel(session.id, v)); }} />
        </label>`}
      <${Meter} level=${client.level} id="settings-meter" />
    </section>`;
}
