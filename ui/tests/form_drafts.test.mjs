// What a person typed into a form lives with the model that keeps the form open: a form drawn again (a look at
// another tab took it out of the page) gets every field back, whatever its kind, and never a secret; the bookmark
// and account models forget it when the form is saved, cancelled or opened anew, and keep it when a save failed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { FormDrafts } from '../src/form_drafts.js';
import { Bookmarks } from '../src/bookmarks_state.js';
import { Account, AccountStatus, kManagementNames } from '../src/account_state.js';
import { register } from 'node:module';
import { byId } from './view_tree.mjs';

register('./json_module.mjs', import.meta.url);
const { AccountPanel } = await import('../src/views/account.js');

// A form's fields as the DOM has them: each with its name, kind and value (a switch: whether it is on).
function formOf(fields) {
  return { elements: fields.map(({ secret = false, ...field }) => ({ value: '', checked: false, ...field,
    hasAttribute: (name) => name === 'data-secret' && secret })) };
}
const blank = () => formOf([
  { name: 'address', type: 'text' }, { name: 'email', type: 'email' }, { name: 'folder', type: 'select-one', value: '' },
  { name: 'muted', type: 'checkbox' }, { name: 'side', type: 'radio', value: 'left' },
  { name: 'side', type: 'radio', value: 'right' }, { name: 'password', type: 'password' },
  { name: 'code', type: 'text', secret: true }, { type: 'text', value: 'unnamed' }]);
const byName = (form, name, value) => form.elements.find((f) => f.name === name && (value === undefined || f.value === value));

test('a form drawn again gets back every field the person changed, and no secret', () => {
  const drafts = new FormDrafts();
  const first = blank();
  const props = drafts.formProps('bookmark:new');
  const type = (field, value, on) => {
    if (on === undefined) field.value = value; else field.checked = on;
    (field.type === 'checkbox' || field.type === 'radio' || field.type === 'select-one' ? props.onChange : props.onInput)({ target: field });
  };
  type(byName(first, 'address'), 'voice.example.test');
  type(byName(first, 'email'), 'amy@example.test');
  type(byName(first, 'folder'), 'f1');
  type(byName(first, 'muted'), null, true);
  type(byName(first, 'side', 'right'), null, true);
  type(byName(first, 'password'), 'hunter2');
  type(byName(first, 'code'), '123456');

  const again = blank();
  drafts.formProps('bookmark:new').ref(again);
  assert.equal(drafts.formProps('bookmark:new').ref, props.ref, 'one ref per form: it runs only as the form mounts');
  assert.deepEqual(again.elements.map((f) => (f.type === 'checkbox' || f.type === 'radio' ? f.checked : f.value)),
    ['voice.example.test', 'amy@example.test', 'f1', true, false, true, '', '', 'unnamed']);
  assert.deepEqual(drafts.values('bookmark:new'), { address: 'voice.example.test', email: 'amy@example.test',
    folder: 'f1', muted: true, side: 'right' });
  // Another form's fields stay its own; a forgotten form comes back as drawn.
  const other = blank();
  drafts.formProps('folder:new').ref(other);
  assert.equal(byName(other, 'address').value, '');
  drafts.forget('bookmark:new');
  const fresh = blank();
  drafts.formProps('bookmark:new').ref(fresh);
  assert.equal(byName(fresh, 'address').value, '');
});

test('the bookmark and account models forget what was typed once the form is saved, cancelled or opened anew', async () => {
  const fake = new FakeInternal();
  let code = 1;
  fake.answer('getBookmarks', [0, { folders: [], bookmarks: [] }]);
  fake.answer('applySyncableItemActions', () => [code]);
  const bookmarks = new Bookmarks(new Api(fake.internal));
  const account = new Account(new Api(fake.internal));
  const typed = (model, key) => { model.typed.set(key, 'name', 'Team'); return () => model.typed.values(key).name; };

  bookmarks.open('bookmark');
  let kept = typed(bookmarks, 'bookmark:new');
  await bookmarks.saveBookmark({ address: 'voice.example.test', name: 'Team' });
  assert.equal(kept(), 'Team', 'a refused save keeps the form as typed');
  code = 0;
  await bookmarks.saveBookmark({ address: 'voice.example.test', name: 'Team' });
  assert.equal(kept(), undefined, 'saved');
  for (const end of [() => bookmarks.close(), () => bookmarks.open('bookmark'), () => bookmarks.open('folder')]) {
    bookmarks.open('bookmark');
    kept = typed(bookmarks, 'bookmark:new');
    end();
    assert.equal(kept(), undefined);
  }

  // The account's forms: a refused change keeps what was typed, a done one forgets it, and so does another form.
  account.status = AccountStatus.SignedIn;
  fake.answer('getAccountUsername', ['Team']);
  fake.answer('getAccountEmail', ['amy@example.test']);
  const submit = async (answer) => {
    fake.answer('changeUsername', [answer]);
    const form = byId(AccountPanel({ account }), 'account-username-form');
    await form.props.onSubmit({ preventDefault() {}, currentTarget: formOf([{ name: 'username', type: 'text', value: 'Team' },
      { name: 'password', type: 'password', value: 'pw' }]) });
    for (let i = 0; i < 4; i += 1) await settle();
  };
  account.open('username');
  kept = typed(account, 'account-username-form');
  account.open('username');
  assert.equal(kept(), 'Team', 'the same form stays open');
  await submit(17);
  assert.equal(kept(), 'Team', 'a refused change keeps it');
  await submit(kManagementNames.indexOf('changed'));
  assert.equal(kept(), undefined, 'changed');
  kept = typed(account, 'account-username-form');
  account.open('password');
  assert.equal(kept(), undefined, 'another form opened');
});
