// The account panel's badges against the recording fake of the native method table: the account's own badges
// drawn from the catalogue and the owned list (the image beside name and description, the name alone without
// one), the ticks that choose the badges shown on servers, each answer of a badge code's redemption, and the list
// read again when the native side announces a change.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { byId, elementsOf, textOf } from './view_tree.mjs';
import { Account, kMostShownBadges } from '../src/account_state.js';

register('./json_module.mjs', import.meta.url);
const { AccountPanel } = await import('../src/views/account.js');

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{(\w+)\}/g, (w, n) => (n in values ? String(values[n]) : w));

const entry = (uuid, name, description, cached = true) => ({ uuid, name, description,
  url: cached ? `vlic://badges/3/${uuid}` : '', detailed_url: cached ? `vlic://badges/3/${uuid}_details` : '' });
const kCatalogue = [
  entry('u-founder', 'Founder', 'Was there when it began'),
  entry('u-owl', '<img src=x>Night Owl', 'Talks when others sleep', false),   // its image not cached yet
  entry('u-tester', 'Tester', 'Tried the new versions first'),
  entry('u-translator', 'Translator', 'Brought the client to another language'),
  entry('u-sage', 'Sage', 'Answered the questions'),
];

// A signed-in account; `native` is what the native side holds: the owned uuids (oldest first), the shown ones
// and the answer a choice gets (0 stored: it becomes the shown list).
async function fixture({ owned = ['u-tester', 'u-owl', 'u-founder'], shown = ['u-founder'] } = {}) {
  const fake = new FakeInternal();
  fake.answer('getMyvlAccountState', [2]);
  fake.answer('getAccountUsername', ['amy']);
  fake.answer('getAccountEmail', ['amy@example.com']);
  const native = { catalogue: kCatalogue, owned, shown, stored: 0 };
  fake.answer('getBadgeInfo', () => [native.catalogue]);
  fake.answer('getUserBadges', () => [native.owned.map((uuid) => ({ uuid })), native.shown]);
  fake.answer('setActiveBadges', ([ids]) => {
    if (native.stored === 0) native.shown = ids;
    return [native.stored];
  });
  const account = new Account(new Api(fake.internal));
  await account.load();
  const panel = () => AccountPanel({ account, copy: () => {} });
  const open = async () => {
    byId(panel(), 'account-open-badges').props.onClick();
    await settle();
  };
  return { fake, account, native, panel, open };
}

// The drawn rows: uuid, image address ('' none), text, tick and whether the tick can be changed.
function rows(view) {
  return elementsOf(view).filter((n) => n.type === 'li' && n.props.class === 'account-badge').map((li) => {
    const inside = elementsOf(li);
    const image = inside.find((n) => n.type === 'img');
    const box = inside.find((n) => n.type === 'input');
    return { uuid: li.props['data-uuid'], image: image ? image.props.src : '', text: textOf(li), shown: box.props.checked,
      disabled: box.props.disabled, box, img: image };
  });
}

// Ticks or unticks a badge's box as a person does, and waits for the call and the list read after it.
async function tick(f, uuid, checked) {
  rows(f.panel()).find((r) => r.uuid === uuid).box.props.onChange({ currentTarget: { checked } });
  for (let i = 0; i < 4; i += 1) await settle();
}

test('the list: the account\'s own badges, oldest first, each image beside its name and description, the name alone '
  + 'without one', async () => {
  const f = await fixture({ owned: ['u-tester', 'u-owl', 'u-gone', 'u-founder'] });
  assert.equal(byId(f.panel(), 'account-badges'), null);
  f.account.open('badges');
  assert.equal(textOf(byId(f.panel(), 'account-badges-loading')), en['account.badges.loading']);
  await settle();
  const drawn = rows(f.panel());
  // Only owned badges, and of those only the ones the catalogue names; never another of the catalogue.
  assert.deepEqual(drawn.map((r) => r.uuid), ['u-tester', 'u-owl', 'u-founder']);
  assert.deepEqual(drawn.map((r) => r.image), ['vlic://badges/3/u-tester', '', 'vlic://badges/3/u-founder']);
  assert.equal(drawn[0].text, 'Tester Tried the new versions first');
  assert.equal(drawn[1].text, '<img src=x>Night Owl');   // no image: the name alone, and a name is text
  assert.equal(elementsOf(f.panel()).filter((n) => n.type === 'img').length, 2);
  assert.deepEqual(drawn.map((r) => r.shown), [false, false, true]);
  assert.equal(drawn[1].box.props['aria-label'], fill('account.badges.show', { name: '<img src=x>Night Owl' }));
  assert.equal(textOf(byId(f.panel(), 'account-badges-limit')), fill('account.badges.limit', { count: kMostShownBadges }));

  // An image that does not load leaves its badge's name alone, until the list is read again.
  drawn[0].img.props.onError();
  assert.deepEqual(rows(f.panel()).map((r) => r.image), ['', '', 'vlic://badges/3/u-founder']);
  assert.equal(rows(f.panel())[0].text, 'Tester');
  await f.account.loadBadges();
  assert.equal(rows(f.panel())[0].image, 'vlic://badges/3/u-tester');

  f.native.owned = [];
  await f.account.loadBadges();
  assert.equal(textOf(byId(f.panel(), 'account-badges-none')), en['account.badges.none']);
  // Signed out, nothing of the account's badges stays.
  f.fake.emit('onAccountStatusChanged', 0);
  assert.equal(f.account.badges, null);
  assert.deepEqual(f.account.shownBadges, []);
});

test('ticks send exactly the chosen badges, in the order chosen, at most three; what is drawn is what the native '
  + 'side holds', async () => {
  const f = await fixture({ owned: ['u-tester', 'u-owl', 'u-founder', 'u-sage'], shown: ['u-founder'] });
  await f.open();
  const sent = () => f.fake.callsOf('setActiveBadges').map((args) => args[0]);
  const ticked = () => rows(f.panel()).filter((r) => r.shown).map((r) => r.uuid);

  await tick(f, 'u-tester', true);
  await tick(f, 'u-owl', true);
  assert.deepEqual(sent(), [['u-founder', 'u-tester'], ['u-founder', 'u-tester', 'u-owl']]);
  assert.deepEqual(ticked(), ['u-tester', 'u-owl', 'u-founder']);
  // Three shown: a fourth cannot be ticked, and is not sent if its box is changed anyway.
  assert.deepEqual(rows(f.panel()).map((r) => r.disabled), [false, false, false, true]);
  await tick(f, 'u-sage', true);
  assert.equal(sent().length, 2);

  await tick(f, 'u-founder', false);
  assert.deepEqual(sent().at(-1), ['u-tester', 'u-owl']);
  assert.equal(rows(f.panel()).find((r) => r.uuid === 'u-sage').disabled, false);
  await tick(f, 'u-sage', true);
  assert.deepEqual(sent().at(-1), ['u-tester', 'u-owl', 'u-sage']);
  for (const uuid of ['u-tester', 'u-owl', 'u-sage']) await tick(f, uuid, false);
  assert.deepEqual(sent().slice(-3), [['u-owl', 'u-sage'], ['u-sage'], []]);   // nothing shown is a choice too
  assert.deepEqual(ticked(), []);
  assert.equal(byId(f.panel(), 'account-message'), null);

  // Not stored: said so, and the ticks stay what the native side holds.
  f.native.stored = 1;
  await tick(f, 'u-owl', true);
  assert.deepEqual(sent().at(-1), ['u-owl']);
  assert.deepEqual(ticked(), []);
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.badges.notStored']);

  // While a choice is on its way no box can be changed.
  f.native.stored = 0;
  f.fake.answer('setActiveBadges', () => undefined);
  rows(f.panel())[0].box.props.onChange({ currentTarget: { checked: true } });
  assert.ok(rows(f.panel()).every((r) => r.disabled));
});

test('a badge code: each answer of the redemption as its own text; an empty code is not sent', async () => {
  const f = await fixture();
  await f.open();
  const cases = [[0, 'account.badges.redeemed', 'status'], [1, 'account.badges.connection', 'alert'],
    [2, 'account.badges.critical', 'alert'], [3, 'account.badges.tryLater', 'alert'],
    [4, 'account.badges.invalidCode', 'alert'], [5, 'account.badges.alreadyPresent', 'alert'],
    [9, 'account.badges.code', 'alert']];
  const texts = new Set();
  for (const [code, key, role] of cases) {
    f.fake.answer('redeemBadgeCode', [code]);
    await f.account.redeemBadgeCode('VELM-2027-FOUNDER');
    const line = byId(f.panel(), 'account-message');
    assert.equal(textOf(line), fill(key, { code }), `code ${code}`);
    assert.equal(line.props.role, role, `code ${code}`);
    texts.add(textOf(line));
  }
  assert.equal(texts.size, cases.length, 'every answer reads differently');

  // Sent from the form, trimmed; the field is emptied afterwards like the other codes'.
  const field = { name: 'code', value: '  VELM-2027-TESTER ' };
  byId(f.panel(), 'account-badges-redeem').props.onSubmit({ preventDefault() {}, currentTarget: { elements: [field] } });
  await settle();
  await settle();
  assert.equal(f.fake.callsOf('redeemBadgeCode').at(-1)[0], 'VELM-2027-TESTER');
  assert.equal(field.value, '');
  const calls = f.fake.callsOf('redeemBadgeCode').length;
  await f.account.redeemBadgeCode('   ');
  assert.equal(f.fake.callsOf('redeemBadgeCode').length, calls);
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.badges.missing']);
});

test('the list is read again when the native side announces new badge information, while the form is open',
  async () => {
  const f = await fixture({ owned: ['u-tester'], shown: ['u-tester'] });
  await f.open();
  // A redeemed badge arrives with the account's next list.
  f.native.owned = ['u-tester', 'u-founder'];
  f.native.shown = ['u-tester', 'u-founder'];
  f.fake.emit('onNewBadgeInfoAvailable');
  await settle();
  assert.deepEqual(rows(f.panel()).map((r) => [r.uuid, r.shown]), [['u-tester', true], ['u-founder', true]]);
  // The catalogue's image arrived: the same badge now with its image.
  f.native.catalogue = kCatalogue.map((e) => (e.uuid === 'u-owl' ? entry('u-owl', 'Night Owl', 'Late', true) : e));
  f.native.owned = ['u-tester', 'u-founder', 'u-owl'];
  f.fake.emit('onNewBadgeInfoAvailable');
  await settle();
  assert.equal(rows(f.panel())[2].image, 'vlic://badges/3/u-owl');
  assert.equal(rows(f.panel())[2].text, 'Night Owl Late');

  // An answer to an older read does not overwrite a newer one's.
  const held = [];
  f.fake.answer('getUserBadges', (args) => { held.push(args.at(-1)); });
  f.fake.emit('onNewBadgeInfoAvailable');
  f.fake.emit('onNewBadgeInfoAvailable');
  await settle();
  held[1]([{ uuid: 'u-sage' }], []);
  await settle();
  held[0]([{ uuid: 'u-tester' }], ['u-tester']);
  await settle();
  assert.deepEqual(rows(f.panel()).map((r) => r.uuid), ['u-sage']);

  // With the form closed nothing is read.
  f.account.open('');
  const reads = f.fake.callsOf('getUserBadges').length;
  f.fake.emit('onNewBadgeInfoAvailable');
  await settle();
  assert.equal(f.fake.callsOf('getUserBadges').length, reads);
});
