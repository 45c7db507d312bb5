// A poke from someone else, in the window until the person dismisses it (the desktop's notification may be
// missing or go unseen): who poked, and the text.
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n.js';
import { html, Icon } from './controls.js';

export function PokeNotice({ client, session }) {
  const poke = session.pokes[0];
  const button = useRef(null);
  // A poke that comes while a dialog is open leaves the focus in the dialog: keys typed there stay there.
  useEffect(() => {
    if (poke && button.current && !document.querySelector('[aria-modal="true"]')) button.current.focus();
  }, [poke]);
  if (!poke) return null;
  return html`
    <div class="poke-notice" role="status" aria-live="assertive" id="poke-notice">
      <${Icon} name="poke" />
      <p><bdi class="poke-from">${poke.from}</bdi> ${poke.text ? t('poke.pokesYouWith') : t('poke.pokesYou')} ${
        poke.text && html`<span class="poke-text" dir="auto">${poke.text}</span>`}</p>
      ${session.pokes.length > 1 && html`<span class="muted">${t('poke.more', { count: session.pokes.length - 1 })}</span>`}
      <button ref=${button} onClick=${() => client.dismissPoke(session.id)}>${t('poke.dismiss')}</button>
    </div>`;
}
