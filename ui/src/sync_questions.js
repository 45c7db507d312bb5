// What the synchronisation of the account's items asks the person, and what it tells them: the native side merges
// a change made here with one made on another installation field by field; where both changed one field to other
// values, or one side deleted what the other changed, it asks here with both values (the item stays as it is until
// answered). When a person's answer on another installation replaced a value saved here, this installation says so,
// with what replaced it. A secret (a password, an identity's key) never reaches the page: only whether it is set.
import { Observable, runAction } from './observable.js';

// The kinds of question, in the order of their numbers.
export const QuestionKind = { BothChanged: 0, DeletedHere: 1, DeletedThere: 2 };
const kKinds = new Set(Object.values(QuestionKind));
// The most questions and replaced notices kept; the native side's lists are bounded too.
const kMostShown = 50;

const text = (value) => (typeof value === 'string' ? value : '');
const message = (key, values = {}, error = true) => ({ key, values, error });

function readFields(list, here, there) {
  return (Array.isArray(list) ? list : []).filter((f) => f && typeof f.field === 'string' && f.field !== '')
    .map((f) => ({ field: f.field, here: text(f[here]), there: text(f[there]), secret: f.secret === true }));
}

export function readQuestions(list) {
  return (Array.isArray(list) ? list : [])
    .filter((q) => q && typeof q.uuid === 'string' && q.uuid !== '' && kKinds.has(q.kind))
    .slice(0, kMostShown)
    .map((q) => ({ uuid: q.uuid, type: Number.isInteger(q.type) ? q.type : -1, kind: q.kind, name: text(q.name),
      fields: readFields(q.fields, 'here', 'there') }));
}

export class SyncQuestions extends Observable {
  constructor(api) {
    super();
    this.api = api;
    this.questions = [];      // {uuid, type, kind, name, fields: [{field, here, there, secret}]}
    this.choices = new Map(); // uuid -> Set of the fields whose value on this computer stays
    this.replaced = [];       // {uuid, type, name, fields: [{field, here (yours), there (now), secret}]}
    this.busy = '';           // the uuid whose answer is awaited ('' none)
    this.message = null;      // the last answer's outcome
    this.reads = 0;           // the latest list asked for; an older answer is dropped
    api.on('syncQuestionsEvent', (list) => this.onQuestions(list));
    api.on('syncEditReplacedEvent', (replaced) => this.onReplaced(replaced));
  }

  async load() {
    const asked = ++this.reads;
    const [list] = await this.api.call('getSyncQuestions');
    if (asked === this.reads) this.onQuestions(list, false);
  }

  onQuestions(list, counts = true) {
    if (counts) this.reads += 1;
    this.questions = readQuestions(list);
    // A choice outlives a list read again (the same question asked by the next run) but not its question.
    const waiting = new Set(this.questions.map((q) => q.uuid));
    for (const uuid of [...this.choices.keys()]) if (!waiting.has(uuid)) this.choices.delete(uuid);
    this.notify();
  }

  onReplaced(replaced) {
    if (!replaced || typeof replaced.uuid !== 'string' || replaced.uuid === '') return;
    const fields = readFields(replaced.fields, 'yours', 'now');
    if (fields.length === 0) return;
    const entry = { uuid: replaced.uuid, type: Number.isInteger(replaced.type) ? replaced.type : -1,
      name: text(replaced.name), fields };
    this.replaced = [entry, ...this.replaced.filter((r) => r.uuid !== entry.uuid)].slice(0, kMostShown);
    this.notify();
  }

  // Which side's value of `field` stays: 'here' or 'there' (the default is this computer's).
  choice(uuid, field) {
    const kept = this.choices.get(uuid);
    return kept && !kept.has(field) ? 'there' : 'here';
  }

  choose(uuid, field, side) {
    const question = this.questions.find((q) => q.uuid === uuid);
    if (!question) return;
    if (!this.choices.has(uuid)) this.choices.set(uuid, new Set(question.fields.map((f) => f.field)));
    const kept = this.choices.get(uuid);
    if (side === 'there') kept.delete(field);
    else kept.add(field);
    this.notify();
  }

  // Answers the question of `uuid`: for a change on both sides with the values chosen, for a deletion against
  // a change with `keepItem` (whether the changed item stays).
  answer(uuid, keepItem = false) {
    const question = this.questions.find((q) => q.uuid === uuid);
    if (!question) return Promise.resolve();
    const keepHere = question.fields.map((f) => f.field).filter((field) => this.choice(uuid, field) === 'here');
    return runAction(this, uuid, async () => {
      const [code] = await this.api.call('answerSyncQuestion', uuid, keepHere, keepItem === true);
      if (code !== 0) return message('sync.answerFailed', { code });
      this.questions = this.questions.filter((q) => q.uuid !== uuid);
      this.choices.delete(uuid);
      return null;
    }, (reason) => message('sync.answerFailed', { code: reason }));
  }

  dismissReplaced(uuid) {
    this.replaced = this.replaced.filter((r) => r.uuid !== uuid);
    this.notify();
  }
}
