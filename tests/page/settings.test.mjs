// The settings sheet, the member pane and the first-run sheet.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser, makeFolder, readFile, writeMembers } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

// members.json as the store writes it.
const membersText = (ms) => (ms.length ? `[\n${ms.map((m) => `  {\n    "name": ${JSON.stringify(m.name)},\n    "yomi": ${JSON.stringify(m.yomi ?? '')},\n    "icon": ${JSON.stringify(m.icon ?? '')}\n  }`).join(',\n')}\n]` : '[]');

async function openSettings(h) {
  await h.page.click('#btnSettings');
  await h.settle();
}

test('theme, card items and done section are stored and applied at once', async () => {
  const f = makeFolder({ tasks: [{ name: 'task_1.md', title: '開いている', body: 'メモ', created: '2026-11-01T00:00:00+09:00' },
    { name: 'task_2.md', title: '済んだ', status: 'done', created: '2026-11-01T00:00:01+09:00' }] });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  await openSettings(h);
  assert.equal(await h.visible('#settings'), true);
  const seg = (id, text) => h.page.locator(`#${id} button`, { hasText: text });

  await seg('themeSeg', 'ダーク').click();
  assert.equal(await h.storageValue('jorvel.theme'), '"dark"');
  assert.equal(await h.page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await seg('themeSeg', 'ダーク').evaluate((b) => b.classList.contains('active')), true);
  await seg('themeSeg', 'システム').click();
  assert.equal(await h.storageValue('jorvel.theme'), '"system"');
  assert.equal(await h.page.getAttribute('html', 'data-theme'), null);

  const rows = h.page.locator('#showList input[type=checkbox]');
  assert.equal(await rows.count(), 4);
  assert.deepEqual(await h.page.$$eval('#showList input[type=checkbox]', (cs) => cs.map((c) => c.checked)), [true, true, true, true]);
  await h.page.locator('#showList > *', { hasText: 'メモ' }).click();
  assert.equal(await h.storageValue('jorvel.show'), JSON.stringify({ people: true, due: true, ref: true, note: false }));
  const [card] = await h.cards();
  assert.deepEqual(card.classes.filter((x) => x.startsWith('hide-') || x === 'clickable'), ['hide-note', 'clickable']);

  await seg('doneSeg', '表示しない').click();
  assert.equal(await h.storageValue('jorvel.showDone'), 'false');
  assert.equal(await h.visible('#doneSection'), false);
  await seg('doneSeg', '表示する').click();
  assert.equal(await h.storageValue('jorvel.showDone'), 'true');
  assert.equal(await h.visible('#doneSection'), true);

  // Closing by Escape, reopening on the general pane even after the member pane.
  await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
  assert.equal(await h.visible('#meName'), true);
  await h.page.keyboard.press('Escape');
  assert.equal(await h.visible('#settings'), false);
  await openSettings(h);
  assert.equal(await h.visible('#themeSeg'), true);
  assert.equal(await h.visible('#meName'), false);

  // Stored choices apply after a reload.
  await h.page.click('#btnClose');
  await h.load();
  assert.equal(await h.page.$eval('#open .task', (el) => el.classList.contains('hide-note')), true);
});

test('renaming a folder: blanks keep the old name; a new name shows on its tab at once', async () => {
  const f = makeFolder({ name: 'data' });
  const h = await start({ roots: [{ name: '共有', path: f.path }] });
  await openSettings(h);
  const field = h.page.locator('#rootList input').first();
  await field.fill('   ');
  await field.blur();
  await h.settle();
  assert.equal(await h.page.locator('#rootList input').first().inputValue(), '共有');
  assert.deepEqual(await h.storageJson('jorvel.roots'), [{ name: '共有', path: f.path }]);

  await h.page.locator('#rootList input').first().fill('  チーム共有  ');
  await h.page.locator('#rootList input').first().blur();
  await h.settle();
  assert.deepEqual(await h.storageJson('jorvel.roots'), [{ name: 'チーム共有', path: f.path }]);
  assert.deepEqual((await h.tabs()).map((x) => x.label), ['すべて', 'チーム共有']);
});

test('removing the active folder returns to すべて and touches no file', async () => {
  const a = makeFolder({ name: 'a', tasks: [{ name: 'task_a.md', title: 'Aの依頼', created: '2026-11-01T00:00:00+09:00' }] });
  const b = makeFolder({ name: 'b', tasks: [{ name: 'task_b.md', title: 'Bの依頼', created: '2026-11-01T00:00:01+09:00' }] });
  const h = await start({ roots: [{ name: 'エー', path: a.path }, { name: 'ビー', path: b.path }], storage: { 'jorvel.active': JSON.stringify(b.path) } });
  assert.deepEqual(await h.titles(), ['Bの依頼']);
  await openSettings(h);
  await h.page.locator('#rootList button', { hasText: '外す' }).nth(1).click();
  await h.settle();
  assert.deepEqual(await h.storageJson('jorvel.roots'), [{ name: 'エー', path: a.path }]);
  assert.equal(await h.storageJson('jorvel.active'), 'all');
  assert.equal(await h.status(), '「ビー」の登録を外しました（ファイルは消えません）');
  assert.deepEqual((await h.tabs()).map((x) => [x.label, x.active]), [['すべて', true], ['エー', false]]);
  assert.deepEqual(await h.titles(), ['Aの依頼']);
  assert.equal(fs.existsSync(path.join(b.path, 'inbox', 'task_b.md')), true);

  await h.page.locator('#rootList button', { hasText: '外す' }).click();
  await h.settle();
  assert.deepEqual(await h.tabs(), []);
  assert.equal(await h.page.isDisabled('#btnNew'), true);
  assert.match(await h.page.textContent('#rootList'), /保存先はまだありません/);
});

test('adding a folder through the picker; the same path twice is refused; a cancel does nothing', async (t) => {
  const a = makeFolder({ name: 'first' });
  const b = makeFolder({ name: 'second', tasks: [{ name: 'task_1.md', title: '二つ目の依頼', created: '2026-11-01T00:00:00+09:00' }] });
  await t.test('a new folder is appended and loaded', async () => {
    const h = await start({ roots: [{ name: 'first', path: a.path }], env: { DISPATCH_PICK_FOLDER: `${b.path}/` } });
    await openSettings(h);
    await h.page.click('#btnAddRoot');
    await h.settle();
    assert.deepEqual(h.callsOf('pick_folder').length, 1);
    assert.deepEqual(await h.storageJson('jorvel.roots'), [{ name: 'first', path: a.path }, { name: 'second', path: `${b.path}/` }]);
    assert.deepEqual(await h.titles(), ['二つ目の依頼']);
    assert.deepEqual((await h.tabs()).map((x) => [x.label, x.active]), [['すべて', true], ['first', false], ['second', false]]);
    assert.deepEqual(fs.readdirSync(b.path).sort(), ['inbox'], 'nothing is written into the new folder');

    await h.page.click('#btnAddRoot');
    await h.settle();
    assert.equal(await h.status(), 'その保存先はすでに登録されています');
    assert.equal((await h.storageJson('jorvel.roots')).length, 2);
    await h.dispose();
  });
  await t.test('the picker cancelled', async () => {
    const h = await start({ roots: [{ name: 'first', path: a.path }] });
    await openSettings(h);
    await h.page.click('#btnAddRoot');
    await h.settle();
    assert.equal(h.callsOf('pick_folder').length, 1);
    assert.deepEqual(await h.storageJson('jorvel.roots'), [{ name: 'first', path: a.path }]);
    assert.equal(await h.status(), '');
    await h.dispose();
  });
  await t.test('the picker failing', async () => {
    const h = await start({ roots: [{ name: 'first', path: a.path }] });
    h.override = (name) => (name === 'pick_folder' ? { err: 'portal unavailable' } : undefined);
    await openSettings(h);
    await h.page.click('#btnAddRoot');
    await h.settle();
    assert.equal(await h.status(), 'フォルダを開けませんでした: portal unavailable');
    await h.dispose();
  });
});

test('the own-information save renames the previous entry in the chosen folder only', async () => {
  const others = [{ name: '相方', yomi: 'あいかた', icon: '🐶' }];
  const a = makeFolder({ name: 'a', members: [{ name: ' 自分 ', yomi: 'じぶん', icon: '🐱' }, ...others] });
  const b = makeFolder({ name: 'b', members: [{ name: '自分', yomi: 'じぶん', icon: '🐱' }] });
  const bText = readFile(b.path, 'members.json');
  const h = await start({ roots: [{ name: 'A', path: a.path }, { name: 'B', path: b.path }] });
  await openSettings(h);
  await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
  await h.settle();
  assert.equal(await h.page.inputValue('#meRoot'), a.path);
  assert.deepEqual(await Promise.all(['#meName', '#meYomi', '#meIcon'].map((s) => h.page.inputValue(s))), ['自分', 'じぶん', '🐱']);
  assert.equal(await h.page.textContent('#memberRootName'), '（A）');
  assert.match(await h.page.textContent('#memberRows'), /相方/);

  await h.page.fill('#meName', '  わたし ');
  await h.page.fill('#meYomi', '');
  await h.page.fill('#meIcon', '');
  await h.page.click('#btnSaveMe');
  await h.settle();
  assert.equal(await h.status(), '保存しました');
  assert.equal(await h.storageValue('jorvel.me'), '"わたし"');
  assert.equal(readFile(a.path, 'members.json'), membersText([{ name: 'わたし', yomi: '', icon: '' }, ...others]));
  assert.equal(readFile(b.path, 'members.json'), bText, 'the other folder keeps the previous entry');
});

test('the own-information save appends an entry when neither name is listed', async () => {
  const others = [{ name: '相方', yomi: '', icon: '' }];
  const a = makeFolder({ name: 'a', members: others });
  const h = await start({ me: '新人', roots: [{ name: 'A', path: a.path }] });
  await openSettings(h);
  await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
  await h.settle();
  await h.page.fill('#meYomi', 'しんじん');
  await h.page.fill('#meIcon', '🌱');
  await h.page.click('#btnSaveMe');
  await h.settle();
  assert.equal(readFile(a.path, 'members.json'), membersText([...others, { name: '新人', yomi: 'しんじん', icon: '🌱' }]));
});

test('an unreadable members.json is left intact by the own-information save and by the first run', async (t) => {
  const broken = '[{"name": "相方"}, {"name": "大事な人"';
  await t.test('own-information save', async () => {
    const a = makeFolder({ name: 'a' });
    writeMembers(a.path, broken);
    const h = await start({ roots: [{ name: 'A', path: a.path }] });
    await openSettings(h);
    await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
    await h.settle();
    await h.page.fill('#meName', '新しい名前');
    await h.page.click('#btnSaveMe');
    await h.settle();
    const expected = await h.dispatcher.call('read_members', { root: a.path });
    assert.ok(expected.err);
    assert.equal(await h.status(), `保存に失敗: ${expected.err}`);
    assert.equal(readFile(a.path, 'members.json'), broken);
    assert.equal(await h.storageValue('jorvel.me'), '"新しい名前"');
    assert.deepEqual(h.callsOf('write_members'), []);
    await h.dispose();
  });
  await t.test('first-run OK', async () => {
    const a = makeFolder({ name: 'a' });
    writeMembers(a.path, broken);
    const h = await start({ me: null, roots: [{ name: 'A', path: a.path }] });
    await h.page.fill('#welcomeName', 'はじめて');
    await h.page.click('#welcomeOk');
    await h.settle();
    const expected = await h.dispatcher.call('read_members', { root: a.path });
    assert.equal(await h.status(), `保存に失敗: ${expected.err}`);
    assert.equal(readFile(a.path, 'members.json'), broken);
    assert.equal(await h.storageValue('jorvel.me'), '"はじめて"');
    assert.equal(await h.visible('#welcome'), false, 'the first-run sheet closes all the same');
    await h.dispose();
  });
});

test('a rename or removal on a row still drawn during a reload acts on that row\'s folder', async () => {
  const [a, b, c] = ['a', 'b', 'c'].map((name) => makeFolder({ name }));
  const h = await start({ roots: [{ name: 'エー', path: a.path }, { name: 'ビー', path: b.path }, { name: 'シー', path: c.path }] });
  await openSettings(h);
  const hold = h.hold('list_tasks');
  await h.page.locator('#rootList button', { hasText: '外す' }).nth(0).click();
  await hold.arrived;
  // The rows of ビー and シー are still drawn at positions 1 and 2, while roots is [ビー, シー].
  const rows = h.page.locator('#rootList input');
  assert.equal(await rows.count(), 3);
  await h.page.locator('#rootList button', { hasText: '外す' }).nth(1).click();
  assert.equal(await rows.count(), 3, 'still the old rows');
  await rows.nth(2).fill('シー改');
  await rows.nth(2).blur();
  await hold.release();
  await h.settle();
  assert.deepEqual(await h.storageJson('jorvel.roots'), [{ name: 'シー改', path: c.path }]);
  assert.deepEqual((await h.tabs()).map((x) => x.label), ['すべて', 'シー改']);
});

test('the first-run sheet: Escape and the overlay do not close it; an empty name is refused', async () => {
  const a = makeFolder({ name: 'a', members: [{ name: 'Aki', yomi: 'あき', icon: '🦊' }, { name: '相方', yomi: '', icon: '' }] });
  const h = await start({ me: null, roots: [{ name: 'A', path: a.path }] });
  assert.equal(await h.visible('#welcome'), true);
  assert.equal(await h.page.evaluate(() => document.activeElement.id), 'welcomeName');
  assert.deepEqual(await h.page.$$eval('#memberOptions option', (os) => os.map((o) => o.value)), ['Aki', '相方']);
  await h.page.keyboard.press('Escape');
  await h.page.mouse.click(5, 5);
  await h.page.keyboard.press('Enter');
  await h.settle();
  assert.equal(await h.visible('#welcome'), true);
  await h.page.fill('#welcomeName', '   ');
  await h.page.click('#welcomeOk');
  assert.equal(await h.status(), '名前を入力してください');
  assert.equal(await h.visible('#welcome'), true);
  assert.equal(await h.storageValue('jorvel.me'), null);

  // A listed name in another case keeps its spelling and icon and takes the typed reading.
  await h.page.fill('#welcomeName', ' aki ');
  await h.page.fill('#welcomeYomi', 'あきちゃん');
  await h.page.click('#welcomeOk');
  await h.settle();
  assert.equal(await h.visible('#welcome'), false);
  assert.equal(await h.storageValue('jorvel.me'), '"aki"');
  assert.equal(readFile(a.path, 'members.json'), membersText([{ name: 'Aki', yomi: 'あきちゃん', icon: '🦊' }, { name: '相方' }]));
});

test('first run without a folder saves only the own name', async () => {
  const h = await start({ me: null, roots: [] });
  await h.page.fill('#welcomeName', 'ひとり');
  await h.page.click('#welcomeOk');
  await h.settle();
  assert.equal(await h.storageValue('jorvel.me'), '"ひとり"');
  assert.equal(await h.visible('#welcome'), false);
  assert.deepEqual(h.callsOf('write_members'), []);
  assert.deepEqual(h.callsOf('read_members'), []);
});

test('member names from the folder are shown as text in every list', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const a = makeFolder({ name: 'a', members: [{ name: evil, yomi: `<b>${evil}</b>`, icon: '<i>' }] });
  const h = await start({ me: null, roots: [{ name: evil, path: a.path }] });
  await h.page.fill('#welcomeName', 'x');
  await h.page.click('#welcomeOk');
  await h.settle();
  await openSettings(h);
  await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
  await h.settle();
  assert.ok((await h.page.textContent('#memberRows')).includes(evil));
  assert.equal(await h.page.textContent('#memberRootName'), `（${evil}）`);
  assert.deepEqual(await h.page.$$eval('#settings img, #settings b, #settings i', (els) => els.map((e) => e.outerHTML)), []);
  await h.page.click('#btnClose');
  await h.page.click('#btnNew');
  await h.settle();
  assert.equal(await h.page.locator('#formNew img, #formNew b').count(), 0);
  assert.ok((await h.page.textContent('#sugTo')).includes(evil));
  assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
});

test('a double press of the own-information 保存 writes the list once, renamed in place', async () => {
  const f = makeFolder({ name: 'f', members: [{ name: '自分', yomi: 'じぶん', icon: '🙂' }, { name: '佐藤', yomi: 'さとう', icon: '' }] });
  const h = await start({ roots: [{ name: 'F', path: f.path }] });
  await openSettings(h);
  await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
  await h.settle();
  await h.page.fill('#meName', '改名');
  // Both presses land while the first save still waits for the member list.
  const hold = h.hold('read_members');
  await h.page.dblclick('#btnSaveMe');
  await hold.arrived;
  await h.page.click('#btnSaveMe');
  await hold.release();
  await h.settle();
  assert.deepEqual(JSON.parse(readFile(f.path, 'members.json')).map((m) => m.name), ['改名', '佐藤']);
  assert.equal(h.callsOf('write_members').length, 1);
  assert.equal(await h.storageValue('jorvel.me'), '"改名"');

  // Once the first save is over, the button works again.
  await h.page.fill('#meName', '本名');
  await h.page.click('#btnSaveMe');
  await h.settle();
  assert.deepEqual(JSON.parse(readFile(f.path, 'members.json')).map((m) => m.name), ['本名', '佐藤']);
});

test('the press or Tab that ends a folder-name edit reaches its target', async (t) => {
  const cases = [
    {
      why: '外す on another row',
      act: (h) => h.page.locator('#rootList button', { hasText: '外す' }).nth(1).click(),
      check: async (h, a) => assert.deepEqual(await h.storageJson('jorvel.roots'), [{ name: '改名', path: a.path }]),
    },
    {
      why: '外す on the edited row',
      act: (h) => h.page.locator('#rootList button', { hasText: '外す' }).nth(0).click(),
      check: async (h, a, b) => assert.deepEqual(await h.storageJson('jorvel.roots'), [{ name: 'ビー', path: b.path }]),
    },
    {
      why: 'a check row of the card items',
      act: (h) => h.page.locator('#showList > *', { hasText: 'メモ' }).click(),
      check: async (h) => assert.equal(await h.storageValue('jorvel.show'), JSON.stringify({ people: true, due: true, ref: true, note: false })),
    },
    {
      why: 'Tab to the row\'s 外す',
      act: (h) => h.page.keyboard.press('Tab'),
      check: async (h) => assert.deepEqual(await h.page.evaluate(() => {
        const el = document.activeElement;
        return [el.textContent, [...document.querySelectorAll('#rootList button')].indexOf(el)];
      }), ['外す', 0]),
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const a = makeFolder({ name: 'a' });
      const b = makeFolder({ name: 'b' });
      const h = await start({ roots: [{ name: 'エー', path: a.path }, { name: 'ビー', path: b.path }] });
      await openSettings(h);
      await h.page.locator('#rootList input').first().fill('改名');
      await c.act(h);
      await h.settle();
      await c.check(h, a, b);
      const roots = await h.storageJson('jorvel.roots');
      assert.ok(roots.every((r) => r.path !== a.path || r.name === '改名'), 'the edit is committed too');
      assert.equal(await h.visible('#settings'), true);
      await h.dispose();
    });
  }
});

test('long member and folder names are cut with an ellipsis; the sheet never scrolls sideways', async () => {
  const long = 'A'.repeat(200);
  const f = makeFolder({ name: 'f', members: [{ name: long, yomi: 'よみ'.repeat(60), icon: '🙂' }, { name: '佐藤', yomi: 'さとう' }] });
  const h = await start({ roots: [{ name: 'F'.repeat(200), path: f.path }] });
  await openSettings(h);
  await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
  await h.settle();
  const got = await h.page.evaluate(() => {
    const sheet = document.querySelector('#settings .sheet');
    const cut = (el) => ({ cut: el.scrollWidth > el.clientWidth, ellipsis: getComputedStyle(el).textOverflow === 'ellipsis' });
    const [longRow, shortRow] = document.querySelectorAll('#memberRows .mrow');
    const inside = (el) => el.getBoundingClientRect().right <= sheet.getBoundingClientRect().right;
    return {
      sideways: sheet.scrollWidth - sheet.clientWidth,
      name: cut(longRow.querySelector('.mname')),
      rowInside: inside(longRow) && inside(longRow.querySelector('.mname')),
      icon: longRow.querySelector('.ic').getBoundingClientRect().width > 0,
      short: [cut(shortRow.querySelector('.mname')).cut, cut(shortRow.querySelector('.yomi')).cut],
      label: cut(document.getElementById('memberRootName').parentElement),
    };
  });
  assert.deepEqual(got, {
    sideways: 0,
    name: { cut: true, ellipsis: true },
    rowInside: true,
    icon: true,
    short: [false, false],
    label: { cut: true, ellipsis: true },
  });
});
