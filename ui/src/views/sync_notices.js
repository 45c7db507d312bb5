// The window's questions and notices of the item synchronisation (sync_questions.js): a change that met one made
// on another installation in the same field, or a deletion against a change, asked with both values; a value saved
// here that a person's answer on another installation replaced, said with what replaced it. Every value is text.
import { t } from '../i18n.js';
import { html, useModel } from './controls.js';
import { QuestionKind, SyncQuestions } from '../sync_questions.js';

const models = new WeakMap();   // one model per page API

export function syncQuestionsOf(client) {
  let model = models.get(client.api);
  if (!model) {
    model = new SyncQuestions(client.api);
    models.set(client.api, model);
    model.load().catch(() => {});
  }
  return model;
}

// The item kinds of the account's items, in the order of their numbers.
const kKinds = ['bookmark', 'identity', 'whisperList', 'hotkeyProfile', 'addOn', 'settings', 'folder', 'chatGroup',
  'contact'];

function kindText(type) {
  return kKinds[type] ? t(`account.unsent.kind.${kKinds[type]}`) : '';
}

export function itemText(entry) {
  const kind = kindText(entry.type);
  if (!entry.name) return kind;
  return kind ? t('account.unsent.named', { kind, name: entry.name }) : entry.name;
}

export function fieldLabel(field) {
  const key = `sync.field.${field}`;
  const label = t(key);
  return label === key ? field : label;
}

// A value as shown: a secret only as set or not, an empty one as none.
export function valueText(value, secret) {
  if (secret) return t(value !== '' ? 'sync.value.secretSet' : 'sync.value.none');
  return value !== '' ? value : t('sync.value.none');
}

function Choice({ model, question, field, side }) {
  const id = `sync-${question.uuid}-${field.field}-${side}`;
  return html`
    <label class="sync-choice" for=${id}>
      <input type="radio" id=${id} name=${`sync-${question.uuid}-${field.field}`}
        checked=${model.choice(question.uuid, field.field) === side}
        onChange=${() => model.choose(question.uuid, field.field, side)} />
      <span>${t(side === 'here' ? 'sync.thisComputer' : 'sync.otherInstallation')}: </span>
      <bdi dir="auto">${valueText(side === 'here' ? field.here : field.there, field.secret)}</bdi>
    </label>`;
}

function Question({ model, question }) {
  const item = itemText(question);
  const busy = model.busy !== '';
  const id = `sync-question-${question.uuid}`;
  if (question.kind === QuestionKind.BothChanged) {
    return html`
      <div class="sync-question" role="alertdialog" aria-labelledby=${`${id}-ask`} id=${id}>
        <p id=${`${id}-ask`} dir="auto">${t('sync.ask.bothChanged', { item })}</p>
        ${question.fields.map((field) => html`
          <fieldset class="sync-field">
            <legend>${fieldLabel(field.field)}</legend>
            <${Choice} model=${model} question=${question} field=${field} side="here" />
            <${Choice} model=${model} question=${question} field=${field} side="there" />
          </fieldset>`)}
        <button class="primary" id=${`${id}-keep`} disabled=${busy}
          onClick=${() => model.answer(question.uuid).catch(() => {})}>${t('sync.keepChosen')}</button>
      </div>`;
  }
  const deletedHere = question.kind === QuestionKind.DeletedHere;
  return html`
    <div class="sync-question" role="alertdialog" aria-labelledby=${`${id}-ask`} id=${id}>
      <p id=${`${id}-ask`} dir="auto">${t(deletedHere ? 'sync.ask.deletedHere' : 'sync.ask.deletedThere', { item })}</p>
      ${question.fields.length > 0 && html`<ul>${question.fields.map((field) => html`
        <li dir="auto">${fieldLabel(field.field)}: ${valueText(deletedHere ? field.there : field.here, field.secret)}</li>`)}
      </ul>`}
      <button class="danger" id=${`${id}-delete`} disabled=${busy}
        onClick=${() => model.answer(question.uuid, false).catch(() => {})}>${t('sync.delete')}</button>
      <button id=${`${id}-keep`} disabled=${busy}
        onClick=${() => model.answer(question.uuid, true).catch(() => {})}>
        ${t(deletedHere ? 'sync.keepTheirs' : 'sync.keepMine')}</button>
    </div>`;
}

function Replaced({ model, replaced }) {
  const id = `sync-replaced-${replaced.uuid}`;
  return html`
    <div class="sync-replaced" role="status" id=${id}>
      <p dir="auto">${t('sync.replaced', { item: itemText(replaced) })}</p>
      <ul>${replaced.fields.map((field) => html`
        <li dir="auto">${t('sync.replacedField', { field: fieldLabel(field.field),
          yours: valueText(field.here, field.secret), now: valueText(field.there, field.secret) })}</li>`)}
      </ul>
      <button id=${`${id}-dismiss`} onClick=${() => model.dismissReplaced(replaced.uuid)}>${t('account.notice.dismiss')}</button>
    </div>`;
}

// The model's questions and notices, drawn from the model alone (testable under node).
export function SyncNoticesView({ model }) {
  if (model.questions.length === 0 && model.replaced.length === 0 && !model.message) return null;
  const m = model.message;
  return html`
    <section class="sync-notices" aria-label=${t('sync.title')} id="sync-notices">
      ${model.questions.map((question) => html`<${Question} key=${question.uuid} model=${model} question=${question} />`)}
      ${model.replaced.map((replaced) => html`<${Replaced} key=${replaced.uuid} model=${model} replaced=${replaced} />`)}
      ${m && html`<p class="error" role="alert" id="sync-message">${t(m.key, m.values)}</p>`}
    </section>`;
}

export function SyncNotices({ client }) {
  const model = syncQuestionsOf(client);
  useModel(model);
  return html`<${SyncNoticesView} model=${model} />`;
}
