// The window's sync questions and notices over a recording fake of the page API: a change met by one made on
// another installation in the same field is asked with both values (a secret only as set), the person's choice
// goes to the native side field by field; a deletion against a change is delete-or-keep; a value an answer
// elsewhere replaced is said with what replaced it; and the account panel says that changes wait while they do.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { byId, elementsOf, textOf } from './view_tree.mjs';
import { SyncQuestions, QuestionKind } from '../src/sync_questions.js';
import { Account, kItemKinds } from '../src/account_state.js';

register('./json_module.mjs', import.meta.url);
const { SyncNoticesView } = await import('../src/views/sync_notices.js');
const { AccountPanel } = await import('../src/views/account.js');

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{(\w+)\}/g, (w, n) => (n in values ? String(values[n]) : w));
const bookmark = kItemKinds.indexOf('bookmark');
const named = (name) => fill('account.unsent.named', { kind: en['account.unsent.kind.bookmark'], name });

function fixture(questions = []) {
  const fake = new FakeInternal();
  fake.answer('getSyncQuestions', [questions]);
  fake.answer('answerSyncQuestion', [0]);
  const model = new SyncQuestions(new Api(fake.internal));
  return { fake, model, view: () => SyncNoticesView({ model }) };
}

const guild = {
  uuid: 'b1', type: bookmark, kind: QuestionKind.BothChanged, name: 'Guild',
  fields: [{ field: 'name', here: 'Guild', there: 'Raid night', secret: false },
    { field: 'server_password', here: 'set', there: '', secret: true }],
};

test('a change on both sides is asked with both values, a secret only as set, and answered field by field', async () => {
  const f = fixture([guild]);
  await f.model.load();
  const question = byId(f.view(), 'sync-question-b1');
  assert.ok(question, 'the question shows');
  assert.equal(textOf(byId(question, 'sync-question-b1-ask')), fill('sync.ask.bothChanged', { item: named('Guild') }));
  const shown = textOf(question);
  assert.ok(shown.includes('Raid night') && shown.includes(en['sync.value.secretSet']) && shown.includes(en['sync.value.none']));
  assert.ok(!shown.includes('"set"'), 'no raw secret marker');
  // This computer's value of each field stays unless the person picks the other's.
  assert.equal(byId(question, 'sync-b1-name-here').props.checked, true);
  byId(question, 'sync-b1-name-there').props.onChange();
  assert.equal(byId(f.view(), 'sync-b1-name-there').props.checked, true);
  byId(f.view(), 'sync-question-b1-keep').props.onClick();
  await settle();
  assert.deepEqual(f.fake.callsOf('answerSyncQuestion')[0].slice(0, 3), ['b1', ['server_password'], false]);
  assert.equal(byId(f.view() || { props: {} }, 'sync-question-b1'), null, 'answered: the question goes');
});

test('a deletion against a change is delete or keep; a refused answer keeps the question and says so', async () => {
  const deletedHere = { uuid: 'b2', type: bookmark, kind: QuestionKind.DeletedHere, name: 'Team',
    fields: [{ field: 'name', here: 'Team', there: 'Team renamed', secret: false }] };
  const deletedThere = { uuid: 'b3', type: bookmark, kind: QuestionKind.DeletedThere, name: 'Lobby', fields: [] };
  const f = fixture([deletedHere, deletedThere]);
  await f.model.load();
  assert.ok(textOf(byId(f.view(), 'sync-question-b2')).includes('Team renamed'), 'what changed there is shown');
  assert.equal(textOf(byId(f.view(), 'sync-question-b2-keep')), en['sync.keepTheirs']);
  assert.equal(textOf(byId(f.view(), 'sync-question-b3-keep')), en['sync.keepMine']);
  byId(f.view(), 'sync-question-b2-keep').props.onClick();
  await settle();
  assert.deepEqual(f.fake.callsOf('answerSyncQuestion')[0].slice(0, 3), ['b2', ['name'], true]);
  f.fake.answer('answerSyncQuestion', [7]);
  byId(f.view(), 'sync-question-b3-delete').props.onClick();
  await settle();
  assert.deepEqual(f.fake.callsOf('answerSyncQuestion')[1].slice(0, 3), ['b3', [], false]);
  assert.ok(byId(f.view(), 'sync-question-b3'), 'still asked');
  assert.equal(textOf(byId(f.view(), 'sync-message')), fill('sync.answerFailed', { code: 7 }));
  // The native side's next list is the truth.
  f.fake.emit('syncQuestionsEvent', []);
  assert.equal(f.view() && byId(f.view(), 'sync-question-b3'), null);
});

test('a value replaced by an answer on another installation is said with what replaced it, once per item', () => {
  const f = fixture();
  const replaced = { uuid: 'b1', type: bookmark, name: 'Raid night',
    fields: [{ field: 'name', yours: 'Guild', now: 'Raid night', secret: false }] };
  f.fake.emit('syncEditReplacedEvent', replaced);
  f.fake.emit('syncEditReplacedEvent', replaced);
  f.fake.emit('syncEditReplacedEvent', { uuid: 'b9', type: bookmark, name: 'x', fields: [] });
  const notices = elementsOf(f.view()).filter((n) => n.props && typeof n.props.id === 'string' && n.props.id.startsWith('sync-replaced-') && !n.props.id.endsWith('-dismiss'));
  assert.equal(notices.length, 1);
  assert.equal(textOf(byId(f.view(), 'sync-replaced-b1')),
    [fill('sync.replaced', { item: named('Raid night') }),
      fill('sync.replacedField', { field: en['sync.field.name'], yours: 'Guild', now: 'Raid night' }),
      en['account.notice.dismiss']].join(' '));
  byId(f.view(), 'sync-replaced-b1-dismiss').props.onClick();
  assert.equal(f.view(), null);
});

test('while changes made here wait to be sent the account panel says so, not that the items are synchronised', async () => {
  const fake = new FakeInternal();
  let unsent = [{ type: bookmark, name: 'Guild', change: 1, id: 'g' }];
  fake.answer('getMyvlAccountState', [2]);
  fake.answer('getAccountUsername', ['amy']);
  fake.answer('getAccountEmail', ['amy@example.com']);
  fake.answer('getUnsentItemChanges', () => [unsent]);
  const account = new Account(new Api(fake.internal));
  await account.load();
  const line = () => textOf(byId(AccountPanel({ account, copy: () => {} }), 'account-sync-state'));
  fake.emit('onSyncUiStatus', 0, 4);
  await settle();
  assert.equal(line(), fill('account.sync.waiting', { count: 1 }));
  // Sent: the next run's report (or an item change) reads it again.
  unsent = [];
  fake.emit('bookmarksChangedEvent', {});
  await settle();
  assert.equal(line(), en['account.sync.synced']);
});
