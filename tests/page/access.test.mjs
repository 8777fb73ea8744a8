// What screen readers and keyboard users meet: names of the card controls, the tab list with its
// chosen tab, the status line as a live region, and the colour block and openable cards reached
// and worked from the keyboard without a change of look.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, makeFolder } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

const task = (title, fields = {}) => ({ name: `${title}.md`, title, from: '相方', to: '自分', created: '', ...fields });

// The accessibility tree as the browser computes it: role, name and states of each node.
async function axNodes(h) {
  const cdp = await h.context.newCDPSession(h.page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const prop = (n, name) => n.properties?.find((p) => p.name === name)?.value.value;
  return nodes.filter((n) => !n.ignored).map((n) => ({
    role: n.role?.value, name: n.name?.value ?? '', checked: prop(n, 'checked'), selected: prop(n, 'selected'),
    live: prop(n, 'live'), expanded: prop(n, 'expanded'), pressed: prop(n, 'pressed'),
  }));
}

test('every card checkbox is named by its request and by what ticking it does', async () => {
  const f = makeFolder({
    tasks: [task('資料確認'), task('請求書 "A&B"'), task('', { name: 'untitled.md' }), task('先月の議事録', { status: 'done' })],
  });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  const boxes = (await axNodes(h)).filter((n) => n.role === 'checkbox').map((n) => [n.name, n.checked]);
  assert.deepEqual(boxes.sort(), [
    ['「資料確認」を完了にする', 'false'],
    ['「請求書 "A&B"」を完了にする', 'false'],
    ['題名のない依頼を完了にする', 'false'],
    ['「先月の議事録」を未完了に戻す', 'true'],
  ].sort());
  // Ticked, the card moves to the done list and its box now offers to reopen it.
  await h.card('資料確認').locator('input[type=checkbox]').click();
  await h.settle();
  assert.equal(await h.page.getByRole('checkbox', { name: '「資料確認」を未完了に戻す' }).isChecked(), true);
});

test('the tab bar is a tab list whose chosen tab is selected and in view', async (t) => {
  const roots = Array.from({ length: 8 }, (_, i) => ({ name: `フォルダ${i + 1}`, path: makeFolder().path }));
  const inView = (h) => h.page.evaluate(() => {
    const bar = document.getElementById('tabs').getBoundingClientRect();
    const tab = document.querySelector('#tabs .tab.active').getBoundingClientRect();
    return tab.left >= bar.left - 0.5 && tab.right <= bar.right + 0.5;
  });
  const selected = async (h) => (await axNodes(h)).filter((n) => n.role === 'tab' && n.selected === true).map((n) => n.name);

  await t.test('the 8th of 8 folders chosen when the page starts', async () => {
    const h = await start({ roots, storage: { 'jorvel.active': JSON.stringify(roots[7].path) } });
    const ax = await axNodes(h);
    assert.equal(ax.filter((n) => n.role === 'tablist').length, 1);
    assert.equal(ax.filter((n) => n.role === 'tab').length, 9);
    assert.deepEqual(await selected(h), ['フォルダ8']);
    assert.equal(await h.page.evaluate(() => document.getElementById('tabs').scrollWidth > document.getElementById('tabs').clientWidth), true,
      'the tabs overflow the bar');
    assert.equal(await inView(h), true, 'the chosen tab is scrolled into view');
    await h.dispose();
  });

  await t.test('chosen from the keyboard: Home, then Enter; End, arrows, then Space', async () => {
    const h = await start({ roots, storage: { 'jorvel.active': JSON.stringify(roots[7].path) } });
    await h.page.locator('#tabs .tab.active').focus();
    await h.page.keyboard.press('Home');
    await h.page.keyboard.press('Enter');
    await h.settle();
    assert.deepEqual(await selected(h), ['すべて']);
    assert.equal(await inView(h), true);
    await h.page.keyboard.press('End');
    await h.page.keyboard.press('ArrowLeft');
    await h.page.keyboard.press('Space');
    await h.settle();
    assert.deepEqual(await selected(h), ['フォルダ7']);
    assert.equal(await inView(h), true);
    assert.equal(await h.storageJson('jorvel.active'), roots[6].path);
    await h.dispose();
  });
});

test('the status line is a polite live region, in the tree also while it is empty', async () => {
  const h = await start({ roots: [] });
  const region = async () => (await axNodes(h)).filter((n) => n.role === 'status');
  const [line] = await region();
  assert.equal(line?.live, 'polite');
  assert.equal(await h.page.getByRole('status').textContent(), '⚙ 設定から保存先フォルダを追加してください');
  await h.advance(4000);
  assert.equal(await h.status(), '', 'hidden once empty');
  assert.equal((await region()).length, 1, 'still in the tree');
  const box = await h.page.evaluate(() => {
    const r = document.getElementById('status').getBoundingClientRect();
    const main = document.querySelector('main').getBoundingClientRect();
    const header = document.querySelector('header').getBoundingClientRect();
    return { height: r.height, gap: main.top - header.bottom };
  });
  assert.deepEqual(box, { height: 0, gap: 0 }, 'the empty line takes no room');
});

test('the colour block and an openable card work from the keyboard and look as before', async () => {
  const f = makeFolder({ tasks: [task('色と開閉', { body: '隠れたメモ' })] });
  const h = await start({ roots: [{ name: 'f', path: f.path }], storage: { 'jorvel.show': { people: true, due: true, ref: true, note: false } } });
  const card = h.card('色と開閉');
  // Tab goes from the box to the colour block, then to the title.
  await card.locator('input[type=checkbox]').focus();
  await h.page.keyboard.press('Tab');
  const ring = () => h.page.evaluate(() => {
    const el = document.activeElement;
    const s = getComputedStyle(el);
    return { part: el.className, visible: el.matches(':focus-visible'), outline: s.outlineStyle };
  });
  assert.deepEqual(await ring(), { part: 'paint', visible: true, outline: 'solid' });
  const names = (await axNodes(h)).filter((n) => n.role === 'button').map((n) => [n.name, n.expanded]);
  assert.ok(names.some(([n]) => n === '「色と開閉」の色を変える'), JSON.stringify(names));
  assert.ok(names.some(([n, e]) => n === '色と開閉' && e === false), JSON.stringify(names));

  const colours = [];
  for (const key of ['Enter', 'Space']) {
    await h.page.keyboard.press(key);
    await h.settle();
    colours.push((await h.cards())[0].color);
  }
  assert.deepEqual(colours, ['#f6b94c', '#2fbf7a']);

  await h.page.keyboard.press('Tab');
  assert.equal(await h.page.evaluate(() => document.activeElement.classList.contains('title')), true);
  await h.page.keyboard.press('Enter');
  await h.settle();
  assert.equal(await card.locator('.note').isVisible(), true, 'Enter opens the card');
  await h.page.keyboard.press('Space');
  await h.settle();
  assert.equal(await card.locator('.note').isVisible(), false, 'Space closes it');
  assert.equal(await h.page.evaluate(() => window.scrollY), 0, 'Space did not scroll the page');

  // Under the mouse the block and the title draw no ring and nothing of a button.
  await card.locator('.swatch').click({ position: { x: 3, y: 3 } });
  await h.settle();
  const looks = await h.page.evaluate(() => {
    const paint = document.querySelector('.task .paint');
    const s = getComputedStyle(paint);
    const sw = document.querySelector('.task .swatch').getBoundingClientRect();
    const p = paint.getBoundingClientRect();
    return {
      focusVisible: document.activeElement.matches(':focus-visible'),
      background: s.backgroundColor, border: s.borderTopWidth, shadow: s.boxShadow, outline: s.outlineStyle,
      covers: p.left === sw.left && p.top === sw.top && p.width === sw.width && p.height === sw.height,
      boxOnTop: document.elementFromPoint(sw.left + sw.width / 2, document.querySelector('.task .swatch input').getBoundingClientRect().top + 9).matches('input'),
    };
  });
  assert.deepEqual(looks, {
    focusVisible: false, background: 'rgba(0, 0, 0, 0)', border: '0px', shadow: 'none', outline: 'none', covers: true, boxOnTop: true,
  });
  assert.equal((await h.cards())[0].color, '#f0595b', 'the click still cycles the colour');
});

test('colour chips, settings switches, the folder choice and each 外す say what they are and which is chosen', async (t) => {
  const hostile = `a"<b>&'c`;
  const open = async () => {
    const h = await start({ roots: [{ name: 'f', path: makeFolder().path }, { name: hostile, path: makeFolder().path }] });
    // Each named node of `role` among `names`, with its state `state`, in document order.
    h.states = async (role, names, state) => (await axNodes(h)).filter((n) => n.role === role && names.includes(n.name)).map((n) => [n.name, n[state]]);
    return h;
  };
  const only = (names, chosen, no = 'false', yes = 'true') => names.map((n) => [n, n === chosen ? yes : no]);
  const settings = async (h) => { await h.page.click('#btnSettings'); await h.settle(); };

  await t.test('the form\'s colour chips', async () => {
    const h = await open();
    await h.page.click('#btnNew');
    await h.settle();
    const chips = ['色なし', '黄', '緑', '赤', '青', '紫', '灰色'];
    assert.deepEqual(await h.states('button', chips, 'pressed'), only(chips, '色なし'));
    assert.equal(await h.page.getByRole('group', { name: '色' }).getByRole('button').count(), 7);
    await h.page.getByRole('group', { name: '色' }).getByRole('button', { name: '赤' }).click();
    assert.deepEqual(await h.states('button', chips, 'pressed'), only(chips, '赤'));
    assert.equal(await h.page.getAttribute('#fColor .chip.sel', 'data-color'), '#f0595b', 'the chip that looks chosen');
    await h.dispose();
  });

  await t.test('the theme and done-request switches', async () => {
    const h = await open();
    await settings(h);
    const themes = ['システム', 'ライト', 'ダーク'];
    const done = ['表示する', '表示しない'];
    assert.deepEqual(await h.states('button', themes, 'pressed'), only(themes, 'システム'));
    await h.page.getByRole('button', { name: 'ダーク', exact: true }).click();
    assert.deepEqual(await h.states('button', themes, 'pressed'), only(themes, 'ダーク'));
    assert.deepEqual(await h.states('button', done, 'pressed'), only(done, '表示する'));
    await h.page.getByRole('button', { name: '表示しない', exact: true }).click();
    assert.deepEqual(await h.states('button', done, 'pressed'), only(done, '表示しない'));
    assert.deepEqual(await h.states('group', ['外観', '完了済みの依頼'], 'role'), [['外観', 'group'], ['完了済みの依頼', 'group']]);
    await h.dispose();
  });

  await t.test('each 外す by its folder, the name as text; a rename follows at once', async () => {
    const h = await open();
    await settings(h);
    assert.deepEqual(await h.states('button', ['「f」を外す', `「${hostile}」を外す`], 'role'), [['「f」を外す', 'button'], [`「${hostile}」を外す`, 'button']]);
    await h.page.locator('#rootList .rname').first().fill('新しい名前');
    await h.page.keyboard.press('Tab');
    assert.equal(await h.page.getByRole('button', { name: '「新しい名前」を外す' }).count(), 1);
    await h.dispose();
  });

  await t.test('the pane switch: a tab list over two panels, worked by arrows like the folder tabs; the folder choice named', async () => {
    const h = await open();
    await settings(h);
    const panes = ['設定', 'メンバー'];
    assert.equal(await h.page.locator('#settings').getByRole('tablist').count(), 1);
    assert.deepEqual(await h.states('tab', panes, 'selected'), only(panes, '設定', false, true));
    assert.equal(await h.page.getByRole('tabpanel', { name: '設定' }).isVisible(), true);
    await h.page.getByRole('tab', { name: '設定' }).focus();
    await h.page.keyboard.press('ArrowRight');
    await h.page.keyboard.press('Enter');
    assert.deepEqual(await h.states('tab', panes, 'selected'), only(panes, 'メンバー', false, true));
    assert.equal(await h.page.getByRole('tabpanel', { name: 'メンバー' }).isVisible(), true);
    assert.equal(await h.page.getByRole('tabpanel', { name: '設定' }).count(), 0, 'the hidden pane is out of the tree');
    const choice = h.page.getByRole('combobox', { name: '① 自分の情報（フォルダごと）' });
    assert.equal(await choice.count(), 1);
    assert.equal(await choice.locator('option:checked').textContent(), 'f');
    await h.dispose();
  });
});
