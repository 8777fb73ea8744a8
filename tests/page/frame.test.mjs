// The page frame: first start, the migration of the single-folder key, demo mode, the status
// line's timing and the theme.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, makeFolder } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

const FOLDER_HINT = '⚙ 設定から保存先フォルダを追加してください';
const DEMO_TEXT = 'ブラウザ表示（保存されません）';

test('first start with empty local storage', async () => {
  const h = await start({ me: null });
  assert.equal(await h.storageValue('jorvel.roots'), '[]');
  assert.equal(await h.storageValue('jorvel.root'), null);
  assert.equal(await h.visible('#welcome'), true, 'the first-run sheet opens without an own name');
  assert.deepEqual(await h.tabs(), []);
  assert.equal(await h.page.isDisabled('#btnNew'), true);
  assert.equal((await h.page.textContent('#open')).includes('未完了の依頼はありません'), true);
  assert.equal(await h.page.$$eval('#done .task', (els) => els.length), 0);
  assert.equal(await h.status(), FOLDER_HINT);
  await h.advance(3999);
  assert.equal(await h.status(), FOLDER_HINT);
  await h.advance(1);
  assert.equal(await h.status(), '', 'the folder hint is transient after start-up');
  assert.deepEqual(h.callsOf('list_tasks'), [], 'no folder, no listing');
  assert.deepEqual(h.foreignRequests, [], 'the page loads nothing from elsewhere');
});

test('migration of the older single-folder key', async (t) => {
  const cases = [
    { why: 'a path ending with a slash', storage: { 'jorvel.root': '/data/team/' },
      roots: [{ name: 'team', path: '/data/team/' }], root: null },
    { why: 'a path without a slash', storage: { 'jorvel.root': 'shared' },
      roots: [{ name: 'shared', path: 'shared' }], root: null },
    { why: 'the root folder', storage: { 'jorvel.root': '/' }, roots: [{ name: '/', path: '/' }], root: null },
    { why: 'an empty older key', storage: { 'jorvel.root': '' }, roots: [], root: null },
    { why: 'roots present: older key untouched', storage: { 'jorvel.roots': '[]', 'jorvel.root': '/old' },
      roots: [], root: '/old' },
    { why: 'roots holding JSON null', storage: { 'jorvel.roots': 'null', 'jorvel.root': '/a/b' },
      roots: [{ name: 'b', path: '/a/b' }], root: null },
    { why: 'roots that are not JSON', storage: { 'jorvel.roots': '[{oops', 'jorvel.root': '/a/b' },
      roots: [{ name: 'b', path: '/a/b' }], root: null },
    { why: 'roots not JSON and no older key', storage: { 'jorvel.roots': '{' }, roots: [], root: null },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const h = await start({ bridge: false, storage: c.storage });
      assert.deepEqual(await h.storageJson('jorvel.roots'), c.roots);
      assert.equal(await h.storageValue('jorvel.root'), c.root);
      const labels = (await h.tabs()).map((x) => x.label);
      assert.deepEqual(labels, c.roots.length ? ['すべて', ...c.roots.map((r) => r.name)] : []);
      await h.dispose();
    });
  }
});

test('demo mode: three demonstration tasks, no host, nothing stored but preferences', async () => {
  const h = await start({ bridge: false });
  assert.equal(await h.status(), DEMO_TEXT);
  assert.deepEqual(await h.titles('open'), ['請求書の送付', 'LPのバナー3案'], 'sorted by due date');
  assert.deepEqual(await h.titles('done'), ['素材フォルダ整理']);
  const cards = await h.cards('open');
  assert.deepEqual(cards.map((c) => c.src), ['デモ', 'デモ']);
  assert.equal(await h.page.isDisabled('#btnNew'), true);
  const link = h.card('LPのバナー3案').locator('a');
  assert.equal(await link.getAttribute('href'), 'https://example.com/brief');

  // Completing works in memory and lasts; the persistent text stays.
  await h.card('LPのバナー3案').locator('input[type=checkbox]').click();
  await h.settle();
  assert.deepEqual(await h.titles('done'), ['LPのバナー3案', '素材フォルダ整理'], 'done list in task order');
  assert.deepEqual(await h.titles('open'), ['請求書の送付']);
  const completed = (await h.cards('done')).find((c) => c.title === 'LPのバナー3案');
  assert.deepEqual({ checked: completed.checked, done: completed.classes.includes('done') }, { checked: true, done: true });
  await h.advance(10000);
  assert.equal((await h.titles('done')).includes('LPのバナー3案'), true, 'a completed demo task stays completed');
  assert.equal(await h.status(), DEMO_TEXT);

  // Adding a folder only explains itself.
  await h.page.click('#btnSettings');
  await h.page.click('#btnAddRoot');
  assert.equal(await h.status(), 'デスクトップアプリで開いてください');
  assert.deepEqual(await h.storageJson('jorvel.roots'), []);
  assert.deepEqual(h.foreignRequests, []);
});

test('transient messages: each cancels the previous clear, and the clear empties any text', async () => {
  const h = await start({ bridge: false });
  await h.page.click('#btnSettings');
  await h.page.click('#btnAddRoot');
  await h.advance(3000);
  await h.page.click('#btnAddRoot');
  await h.advance(3999);
  assert.equal(await h.status(), 'デスクトップアプリで開いてください', 'the second message keeps its full 4 s');
  await h.advance(1);
  assert.equal(await h.status(), '', 'the persistent demo text is not restored');
});

test('theme: stored choice against the system appearance', async (t) => {
  const LIGHT_BG = 'rgb(244, 243, 239)';
  const DARK_BG = 'rgb(28, 28, 30)';
  const cases = [
    { theme: 'dark', scheme: 'light', attr: 'dark', bg: DARK_BG },
    { theme: 'light', scheme: 'dark', attr: 'light', bg: LIGHT_BG },
    { theme: 'system', scheme: 'dark', attr: null, bg: DARK_BG },
    { theme: 'system', scheme: 'light', attr: null, bg: LIGHT_BG },
    { theme: null, scheme: 'dark', attr: null, bg: DARK_BG },
    { theme: 'sepia', scheme: 'dark', attr: 'sepia', bg: DARK_BG },
    { theme: 'sepia', scheme: 'light', attr: 'sepia', bg: LIGHT_BG },
  ];
  for (const c of cases) {
    await t.test(`${c.theme} on a ${c.scheme} system`, async () => {
      const storage = c.theme === null ? {} : { 'jorvel.theme': JSON.stringify(c.theme) };
      const h = await start({ bridge: false, storage, colorScheme: c.scheme });
      assert.equal(await h.page.getAttribute('html', 'data-theme'), c.attr);
      assert.equal(await h.page.evaluate(() => getComputedStyle(document.body).backgroundColor), c.bg);
      await h.dispose();
    });
  }
});

test('with the bridge and a folder, the status line is empty after the first load', async () => {
  const f = makeFolder({ tasks: [{ title: 'ひとつ', to: '自分', from: '相方', created: '2026-11-01T10:00:00+09:00' }] });
  const h = await start({ roots: [{ name: 'チーム', path: f.path }] });
  assert.equal(await h.status(), '');
  assert.deepEqual(await h.titles('open'), ['ひとつ']);
  assert.equal(await h.page.isDisabled('#btnNew'), false);
  assert.deepEqual(h.callsOf('list_tasks').map((c) => c.args), [{ root: f.path }]);
});
