// The new-request form: where it opens, member suggestions and their keys, name resolution,
// refused saves, the picked colour, and what reaches the store.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser, makeFolder, readFile, listDir } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

const MEMBERS = [
  { name: '自分', yomi: 'じぶん', icon: '🙂' },
  { name: 'Aki', yomi: 'あき', icon: '' },
  { name: '佐藤', yomi: 'さとう', icon: '🐱' },
  { name: 'Bob', yomi: '', icon: '' },
];
const PICK_MEMBER = 'メンバーを選んでください（⚙の設定で追加できます）';

async function suggestions(h, list = '#sugTo') {
  const open = await h.page.locator(list).isVisible();
  const names = await h.page.$$eval(`${list} > *`, (els) => els.map((el) => el.dataset.name ?? el.textContent));
  const active = await h.page.$$eval(`${list} > *`, (els) => els.findIndex((el) => el.classList.contains('active')));
  return { open, names: open ? names : [], active };
}

async function openForm(h) {
  await h.page.click('#btnNew');
  await h.settle();
}

async function startWith(options = {}) {
  const f = makeFolder({ name: 'team', members: options.members ?? MEMBERS });
  const h = await start({ roots: [{ name: 'チーム', path: f.path }], ...options });
  return { h, f };
}

test('the form opens on the first folder from すべて and on the tab\'s folder otherwise', async () => {
  const a = makeFolder({ name: 'a', members: MEMBERS });
  const b = makeFolder({ name: 'b', members: [{ name: 'ビー', yomi: 'びー', icon: '' }] });
  const h = await start({ roots: [{ name: 'A', path: a.path }, { name: 'B', path: b.path }] });
  await openForm(h);
  assert.equal(await h.visible('#formNew'), true);
  assert.equal(await h.page.inputValue('#fRoot'), a.path);
  assert.deepEqual(await h.page.$$eval('#fRoot option', (os) => os.map((o) => [o.value, o.textContent])), [[a.path, 'A'], [b.path, 'B']]);
  assert.equal(await h.page.inputValue('#fFrom'), '自分', '誰から holds the own name');
  assert.equal(await h.page.inputValue('#fTo'), '');
  assert.equal(await h.page.evaluate(() => document.activeElement.id), 'fTo');
  assert.deepEqual(await suggestions(h), { open: true, names: ['自分', 'Aki', '佐藤', 'Bob'], active: -1 });

  await h.page.keyboard.press('Escape');
  await h.page.click(`#tabs .tab[data-key="${b.path}"]`);
  await openForm(h);
  assert.equal(await h.page.inputValue('#fRoot'), b.path);
  assert.deepEqual((await suggestions(h)).names, ['ビー']);

  // Changing the folder choice reloads its members.
  await h.page.selectOption('#fRoot', a.path);
  await h.settle();
  await h.page.focus('#fTitle');
  await h.page.focus('#fTo');
  assert.deepEqual((await suggestions(h)).names, ['自分', 'Aki', '佐藤', 'Bob']);
});

test('suggestions fold katakana, half-width forms, full-width Latin, case and blanks', async () => {
  const { h } = await startWith();
  await openForm(h);
  const expected = {
    '': ['自分', 'Aki', '佐藤', 'Bob'],
    サトウ: ['佐藤'],
    ｻﾄｳ: ['佐藤'],
    ＢＯＢ: ['Bob'],
    bob: ['Bob'],
    'a k i': ['Aki'],
    'ア\u3000キ': ['Aki'],
    じ: ['自分'],
    ぶ: ['自分'],
    zzz: [],
  };
  const actual = {};
  for (const query of Object.keys(expected)) {
    await h.page.fill('#fTo', query);
    const s = await suggestions(h);
    actual[query] = s.open ? s.names : [];
  }
  assert.deepEqual(actual, expected);
});

test('at most 8 suggestions, in member-list order', async () => {
  const members = Array.from({ length: 11 }, (_, i) => ({ name: `メンバー${i + 1}`, yomi: 'めんばー', icon: '' }));
  const { h } = await startWith({ members });
  await openForm(h);
  assert.deepEqual((await suggestions(h)).names, members.slice(0, 8).map((m) => m.name));
  await h.page.fill('#fTo', 'めんばー');
  assert.deepEqual((await suggestions(h)).names, members.slice(0, 8).map((m) => m.name));
  await h.page.fill('#fTo', 'メンバー1');
  assert.deepEqual((await suggestions(h)).names, ['メンバー1', 'メンバー10', 'メンバー11']);
});

test('suggestion keys: arrows wrap, Enter takes the highlighted name, Escape closes list and form', async () => {
  const { h } = await startWith();
  await openForm(h);
  const kb = h.page.keyboard;
  await kb.press('ArrowUp');
  assert.equal((await suggestions(h)).active, 3, 'ArrowUp from none highlights the last');
  await kb.press('ArrowDown');
  assert.equal((await suggestions(h)).active, 0, 'ArrowDown on the last highlights the first');
  await kb.press('ArrowDown');
  await kb.press('Enter');
  await h.settle();
  assert.equal(await h.page.inputValue('#fTo'), 'Aki');
  assert.equal(await h.visible('#sugTo'), false);
  assert.equal(await h.visible('#formNew'), true, 'Enter on a highlighted item does not submit');
  assert.deepEqual(h.callsOf('create_task'), []);

  // Mouse press on an item takes it.
  await h.page.fill('#fFrom', 'さと');
  await h.page.locator('#sugFrom > *').first().click();
  assert.equal(await h.page.inputValue('#fFrom'), '佐藤');
  assert.equal(await h.page.evaluate(() => document.activeElement.id), 'fFrom');

  // Escape with the list shown hides it and the form; reopening keeps title and note.
  await h.page.fill('#fTitle', '覚えておく');
  await h.page.fill('#fNote', 'メモ');
  await h.page.click('#fColor button:nth-child(3)');
  await h.page.focus('#fTo');
  assert.equal(await h.visible('#sugTo'), true);
  await kb.press('Escape');
  assert.equal(await h.visible('#sugTo'), false);
  assert.equal(await h.visible('#formNew'), false);
  await openForm(h);
  // With the settings sheet over the form, Escape closes only the sheet.
  await h.page.click('#btnSettings');
  await kb.press('Escape');
  assert.equal(await h.visible('#settings'), false);
  assert.equal(await h.visible('#formNew'), true);
  assert.equal(await h.page.inputValue('#fTitle'), '覚えておく');
  assert.equal(await h.page.inputValue('#fNote'), 'メモ');
  assert.equal(await h.page.inputValue('#fTo'), '', '誰へ is reset');
  assert.deepEqual(await h.page.$$eval('#fColor button', (bs) => bs.map((b) => b.classList.contains('sel'))),
    [false, false, true, false, false, false, false]);
});

test('a saved request reaches the store trimmed, with the member list\'s spelling', async () => {
  const { h, f } = await startWith();
  await openForm(h);
  await h.page.fill('#fTo', '  AKI  ');
  await h.page.fill('#fTitle', '  見積書を送る  ');
  await h.page.fill('#fDue', '2026-11-25');
  await h.page.fill('#fRef', ' https://example.com/q ');
  await h.page.fill('#fNote', '  一行目\n二行目  ');
  // Enter in a field with no highlighted suggestion submits.
  await h.page.focus('#fTitle');
  await h.page.keyboard.press('Enter');
  await h.settle();
  const [call] = h.callsOf('create_task');
  assert.equal(JSON.stringify(call.args), JSON.stringify({
    root: f.path,
    task: { from: '自分', to: 'Aki', title: '見積書を送る', due: '2026-11-25', ref: 'https://example.com/q', body: '一行目\n二行目', status: 'open' },
  }));
  const [name] = listDir(f.path, 'inbox');
  const text = readFile(f.path, `inbox/${name}`);
  const created = /\ncreated: "([^"]+)"\n/.exec(text)[1];
  assert.equal(text, `---\nfrom: "自分"\nto: "Aki"\ntitle: "見積書を送る"\ndue: "2026-11-25"\nref: "https://example.com/q"\nstatus: open\ncreated: "${created}"\n---\n\n一行目\n二行目\n`);
  assert.equal(await h.visible('#formNew'), false);
  assert.deepEqual(await h.titles(), ['見積書を送る']);
  const [card] = await h.cards();
  assert.equal(card.key, `${f.path}|inbox/${name}`);
  await openForm(h);
  assert.deepEqual(await Promise.all(['#fTitle', '#fDue', '#fRef', '#fNote'].map((s) => h.page.inputValue(s))), ['', '', '', '']);
});

test('refused saves keep the form and send nothing', async (t) => {
  await t.test('sender not a member (the own name prefilled)', async () => {
    const { h } = await startWith({ me: 'ゲスト' });
    await openForm(h);
    await h.page.fill('#fTo', 'Aki');
    await h.page.fill('#fTitle', '題');
    await h.page.click('#formNew button[type=submit]');
    await h.settle();
    assert.equal(await h.status(), PICK_MEMBER);
    assert.equal(await h.visible('#formNew'), true);
    assert.deepEqual(h.callsOf('create_task'), []);
    await h.dispose();
  });
  await t.test('addressee typed as a reading only', async () => {
    const { h } = await startWith();
    await openForm(h);
    await h.page.fill('#fTo', 'さとう');
    await h.page.fill('#fTitle', '題');
    await h.page.click('#formNew button[type=submit]');
    await h.settle();
    assert.equal(await h.status(), PICK_MEMBER);
    assert.equal(await h.page.inputValue('#fTo'), 'さとう');
    assert.deepEqual(h.callsOf('create_task'), []);
    await h.dispose();
  });
  await t.test('the chosen folder was removed while the form was open', async () => {
    const { h } = await startWith();
    await openForm(h);
    await h.page.fill('#fTo', 'Aki');
    await h.page.fill('#fTitle', '題');
    await h.page.click('#btnSettings');
    await h.page.locator('#rootList button', { hasText: '外す' }).click();
    await h.settle();
    await h.page.click('#btnClose');
    await h.page.click('#formNew button[type=submit]');
    await h.settle();
    assert.equal(await h.status(), '保存先を選んでください');
    assert.deepEqual(h.callsOf('create_task'), []);
    await h.dispose();
  });
  await t.test('empty title: the web view\'s own check stops it', async () => {
    const { h } = await startWith();
    await openForm(h);
    await h.page.fill('#fTo', 'Aki');
    await h.page.click('#formNew button[type=submit]');
    await h.settle();
    assert.equal(await h.page.$eval('#fTitle', (el) => el.validity.valueMissing), true);
    assert.deepEqual(h.callsOf('create_task'), []);
    await h.dispose();
  });
});

test('a title of blanks passes the check and is sent empty', async () => {
  const { h } = await startWith();
  await openForm(h);
  await h.page.fill('#fTo', 'Bob');
  await h.page.fill('#fTitle', '   ');
  await h.page.click('#formNew button[type=submit]');
  await h.settle();
  assert.equal(h.callsOf('create_task')[0].args.task.title, '');
});

test('a picked colour goes to the new card; a failed save keeps it', async () => {
  const { h, f } = await startWith();
  await openForm(h);
  await h.page.fill('#fTo', 'Aki');
  await h.page.fill('#fTitle', '色つき');
  await h.page.click('#fColor button:nth-child(3)'); // "#2fbf7a"

  // First a failure: "inbox" is a file, so the store cannot create the request.
  fs.writeFileSync(path.join(f.path, 'inbox'), 'not a folder');
  await h.page.click('#formNew button[type=submit]');
  await h.settle();
  const expected = await h.dispatcher.call('create_task', { root: f.path, task: { title: 'x' } });
  assert.ok(expected.err);
  assert.equal(await h.status(), `保存に失敗: ${expected.err}`);
  assert.equal(await h.visible('#formNew'), true);
  assert.equal(await h.page.inputValue('#fTitle'), '色つき');
  assert.equal(await h.page.$eval('#fColor button:nth-child(3)', (b) => b.classList.contains('sel')), true);

  fs.rmSync(path.join(f.path, 'inbox'));
  await h.page.click('#formNew button[type=submit]');
  await h.settle();
  const [card] = await h.cards();
  assert.equal(card.title, '色つき');
  assert.equal(card.color, '#2fbf7a');
  const [name] = listDir(f.path, 'inbox');
  assert.deepEqual(await h.storageJson('jorvel.colors'), { [`${f.path}|inbox/${name}`]: '#2fbf7a' });
  assert.deepEqual(await h.page.$$eval('#fColor button', (bs) => bs.map((b) => b.classList.contains('sel'))),
    [true, false, false, false, false, false, false], 'the automatic chip is framed again');
});

test('a second 保存 while create_task is under way creates one request only', async () => {
  const { h, f } = await startWith();
  await openForm(h);
  await h.page.fill('#fTo', 'Aki');
  await h.page.fill('#fTitle', '一度だけ');
  const hold = h.hold('create_task');
  await h.page.click('#formNew button[type=submit]');
  await hold.arrived;
  await h.page.$eval('#formNew', (form) => form.requestSubmit());
  await h.page.$eval('#formNew', (form) => form.requestSubmit());
  await h.settle();
  await hold.release();
  assert.equal(h.callsOf('create_task').length, 1);
  assert.equal(listDir(f.path, 'inbox').length, 1);
  assert.deepEqual(await h.titles(), ['一度だけ']);
});
