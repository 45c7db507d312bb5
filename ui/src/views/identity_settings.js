// The settings' identities: create, rename, make default, raise the level, delete (after a question), import from
// a file.
import { useEffect, useReducer, useState } from 'preact/hooks';
import { t, tn } from '../i18n.js';
import { html, Field } from './controls.js';
import { FormDrafts } from '../form_drafts.js';

// The identity form open in the settings and what was typed into it, kept per page API until it is saved or
// cancelled: a look at another tab takes the settings out of the page, and the form comes back as it was left.
const openForms = new WeakMap();

function identityFormOf(client) {
  let kept = openForms.get(client.api);
  if (!kept) {
    kept = { form: null, typed: new FormDrafts() };   // form: null, {} for a new identity, or the one to rename
    openForms.set(client.api, kept);
  }
  return kept;
}

// The new identity's or a renamed identity's name and nickname; each change is kept under `key` in `typed`.
function IdentityForm({ initial, title, typed, formKey, onSubmit, onCancel }) {
  const [values, setValues] = useState({ name: '', nickname: '', ...initial, ...typed.values(formKey) });
  const set = (key) => (value) => {
    typed.set(formKey, key, value);
    setValues({ ...values, [key]: value });
  };
  useEffect(() => { document.getElementById('identity-form-name')?.focus(); }, []);
  return html`
    <form class="inline-form identity-form" aria-label=${title}
      onKeyDown=${(e) => { if (e.key === 'Escape') onCancel(); }}
      onSubmit=${(e) => { e.preventDefault(); onSubmit(values); }}>
      <strong>${title}</strong>
      <${Field} id="identity-form-name" label=${t('identity.name')} value=${values.name} onInput=${set('name')} />
      <${Field} id="identity-form-nickname" label=${t('identity.nickname')} value=${values.nickname}
        onInput=${set('nickname')} />
      <button type="submit" class="primary" id="identity-form-save">${t('common.save')}</button>
      <button type="button" onClick=${onCancel}>${t('common.cancel')}</button>
    </form>`;
}

const kHighestLevel = 128;
// The leading characters of an identity's unique id that tell it from another of the same name.
const kShownIdLength = 8;

// What tells `identity` apart from another listed identity of the same name (two installations each brought
// a "Default"): the start of its unique id, the one thing of an identity that voice servers see and that no
// rename changes; '' while its name is its own.
export function identityTag(identity, identities) {
  const shared = identities.some((other) => other.uuid !== identity.uuid && other.name === identity.name);
  return shared && identity.uniqueId ? identity.uniqueId.slice(0, kShownIdLength) : '';
}

export function IdentitySettings({ client }) {
  const kept = identityFormOf(client);
  const [, redraw] = useReducer((n) => n + 1, 0);
  const form = kept.form;
  // Opening, saving or cancelling a form forgets what was typed into the one before.
  const setForm = (next) => {
    kept.form = next;
    kept.typed.clear();
    redraw();
  };
  const [raising, setRaising] = useState(null);   // the uuid whose target level is being chosen
  const [target, setTarget] = useState(0);
  const [deleting, setDeleting] = useState(null);   // the uuid whose deletion waits for the person's yes
  const [notice, setNotice] = useState({ text: '', error: false });
  const quiet = () => setNotice({ text: '', error: false });
  // Runs one identity action; shows its error, or `done` once it succeeded (what an earlier one showed goes).
  const run = async (work, done = () => '') => {
    quiet();
    try {
      const result = await work();
      const error = typeof result === 'string' ? result : result.error;
      setNotice(error ? { text: error, error: true } : { text: done(result), error: false });
    } catch (e) {
      setNotice({ text: String((e && e.message) || e), error: true });
    }
  };
  const save = (values) => {
    const renaming = form && form.uuid;
    setForm(null);
    run(() => (renaming ? client.renameIdentity(form.uuid, values.name, values.nickname)
      : client.createIdentity(values.name, values.nickname)),
    () => t(renaming ? 'identity.renamed' : 'identity.created', { name: values.name }));
  };
  const raise = (identity) => {
    setRaising(null);
    run(() => client.improveIdentity(identity.uuid, target), () => t('identity.raised', { name: identity.name }));
  };
  const importFile = () => run(async () => {
    const result = await client.importIdentities();
    return !result.error && result.count === 0 ? { error: t('identity.noneImported') } : result;
  }, (result) => tn('identity.imported', result.count));
  // Identities the native side made meanwhile (the one made for a first connection) show when the page opens.
  useEffect(() => { client.loadIdentities().catch(() => {}); }, [client]);
  const improving = client.improving;
  return html`
    <section aria-labelledby="settings-identities">
      <h3 id="settings-identities">${t('settings.identities')}</h3>
      ${client.identities.length === 0 ? html`<p class="muted">${t('settings.noIdentities')}</p>` : html`
        <ul class="identities">${client.identities.map((i) => html`
          <li key=${i.uuid} data-uuid=${i.uuid} class=${`identity${i.isDefault ? ' default' : ''}`}>
            <span class="identity-name" dir="auto">${i.name || i.uuid}</span>
            <bdi class="identity-nickname muted">${i.nickname}</bdi>
            ${identityTag(i, client.identities) && html`<span class="identity-id muted"
              >${t('identity.uniqueId', { id: identityTag(i, client.identities) })}</span>`}
            <span class="identity-level">${t('identity.level', { level: i.level })}</span>
            ${i.isDefault && html`<span class="badge">${t('settings.default')}</span>`}
            <button aria-label=${t('identity.renameOf', { name: i.name })}
              onClick=${() => { quiet(); setForm({ uuid: i.uuid, name: i.name, nickname: i.nickname }); }}>
              ${t('identity.rename')}</button>
            ${!i.isDefault && html`<button aria-label=${t('identity.makeDefaultOf', { name: i.name })}
              onClick=${() => run(() => client.makeDefaultIdentity(i.uuid), () => t('identity.isDefault', { name: i.name }))}>
              ${t('identity.makeDefault')}</button>`}
            ${!i.isDefault && deleting !== i.uuid && html`<button class="danger" aria-label=${t('identity.deleteOf', { name: i.name })}
              onClick=${() => { quiet(); setDeleting(i.uuid); }}>${t('identity.delete')}</button>`}
            ${deleting === i.uuid && html`
              <span class="confirm" role="group" aria-label=${t('identity.deleteAsk', { name: i.name })}>
                <span dir="auto">${t('identity.deleteAsk', { name: i.name })}</span>
                <button class="danger" id="identity-delete-confirm" onClick=${() => { setDeleting(null);
                  run(() => client.deleteIdentity(i.uuid), () => t('identity.deleted', { name: i.name })); }}>
                  ${t('identity.delete')}</button>
                <button onClick=${() => setDeleting(null)}>${t('common.cancel')}</button>
              </span>`}
            <button aria-label=${t('identity.raiseOf', { name: i.name })} disabled=${improving !== null}
              onClick=${() => { quiet(); setRaising(i.uuid); setTarget(Math.min(kHighestLevel, i.level + 1)); }}>
              ${t('identity.raise')}</button>
            ${raising === i.uuid && html`
              <form class="inline-form" onSubmit=${(e) => { e.preventDefault(); raise(i); }}>
                <label for="identity-target">${t('identity.target')}</label>
                <input id="identity-target" type="number" min=${i.level + 1} max=${kHighestLevel} value=${target}
                  onInput=${(e) => setTarget(Number(e.currentTarget.value))} />
                <button type="submit" class="primary">${t('identity.raise')}</button>
                <button type="button" onClick=${() => setRaising(null)}>${t('common.cancel')}</button>
              </form>`}
            ${improving && improving.uuid === i.uuid && html`
              <p class="progress" role="status" id="identity-progress">
                ${t('identity.raising', { level: improving.level, target: improving.target })}
                <button onClick=${() => client.stopImproving()}>${t('identity.stop')}</button></p>`}
          </li>`)}
        </ul>`}
      <div class="identity-tools">
        <button id="identity-new" onClick=${() => { quiet(); setForm({}); }}>${t('identity.new')}</button>
        <button id="identity-import" onClick=${importFile}>${t('identity.import')}</button>
      </div>
      ${form && html`<${IdentityForm} key=${form.uuid || 'new'} initial=${form} typed=${kept.typed}
        formKey=${form.uuid || 'new'} title=${form.uuid ? t('identity.rename') : t('identity.new')} onSubmit=${save}
        onCancel=${() => setForm(null)} />`}
      ${notice.text && (notice.error
        ? html`<p class="error" role="alert" id="identity-notice" dir="auto">${notice.text}</p>`
        : html`<p class="notice" role="status" id="identity-notice" dir="auto">${notice.text}</p>`)}
    </section>`;
}
