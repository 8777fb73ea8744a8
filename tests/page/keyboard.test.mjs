// The keyboard: input-method conversions own their keys, open sheets and the form hold the focus,
// and every field shows where the focus is.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser, makeFolder, writeTask } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

const MEMBERS = [{ name: '佐藤', yomi: 'さとう' }, { name: '自分', yomi: 'じぶん' }, { name: '里見', yomi: 'さとみ' }];

// Input-method events as the browser gets them from the system, through the DevTools protocol.
async function inputMethod(h) {
  const cdp = await h.context.newCDPSession(h.page);
  const codes = { ArrowDown: 40, ArrowUp: 38, Enter: 13, Escape: 27 };
  return {
    // Starts or updates a conversion: the text stays marked until commit().
    compose: (text) => cdp.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length }),
    commit: (text) => cdp.send('Input.insertText', { text }),
    // A key press; `code229` sends it the way an engine reports the key that ended a conversion.
    async press(key, { code229 = false } = {}) {
      const k = { key, code: key, windowsVirtualKeyCode: code229 ? 229 : codes[key] };
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...k });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...k });
    },
  };
}

async function openForm(h) {
  await h.page.click('#btnNew');
  await h.settle();
}

const highlighted = (h) => h.page.$$eval('#sugTo .item', (els) => els.findIndex((e) => e.classList.contains('active')));

test('keys of a conversion in 誰へ belong to the input method; after it ends the list takes them', async (t) => {
  const f = makeFolder({ members: MEMBERS });
  const cases = [
    // During the conversion: the candidate keys neither move the highlight nor pick nor close.
    { why: 'ArrowDown while converting', key: 'ArrowDown' },
    { why: 'ArrowUp while converting', key: 'ArrowUp' },
    { why: 'Enter while converting', key: 'Enter' },
    { why: 'Escape while converting', key: 'Escape' },
    // The key that ended the conversion, sent after it (key code 229).
    { why: 'Enter with key code 229 after the conversion', key: 'Enter', code229: true, ended: true },
    { why: 'Escape with key code 229 after the conversion', key: 'Escape', code229: true, ended: true },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const h = await start({ roots: [{ name: 'f', path: f.path }] });
      const ime = await inputMethod(h);
      await openForm(h);
      await ime.compose('さと');
      assert.deepEqual(await h.page.$$eval('#sugTo .item', (els) => els.map((e) => e.dataset.name)), ['佐藤', '里見']);
      if (c.ended) await ime.commit('さと');
      // A highlight made before the key, as the first arrow of a conversion would have made it.
      await h.page.$eval('#sugTo .item', (el) => el.classList.add('active'));
      await ime.press(c.key, { code229: c.code229 });
      assert.equal(await h.page.inputValue('#fTo'), 'さと', 'the text stays as the input method has it');
      assert.equal(await highlighted(h), 0, 'the highlight stays');
      assert.equal(await h.visible('#sugTo'), true, 'the list stays open');
      assert.equal(await h.visible('#formNew'), true, 'the form stays open');
      if (!c.ended) await ime.commit('さと');
      assert.equal(await h.page.inputValue('#fTo'), 'さと');

      // The conversion over, the same keys act on the list again.
      await h.page.fill('#fTo', 'さとう');
      await h.page.keyboard.press('ArrowDown');
      await h.page.keyboard.press('Enter');
      assert.equal(await h.page.inputValue('#fTo'), '佐藤');
      await h.dispose();
    });
  }
});

test('the Enter that confirms a conversion does not pick the highlighted suggestion', async () => {
  // The whole press as a user makes it: type, move through candidates, confirm.
  const f = makeFolder({ members: MEMBERS });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  const ime = await inputMethod(h);
  await openForm(h);
  await ime.compose('さと');
  await ime.press('ArrowDown');
  assert.equal(await highlighted(h), -1, 'the candidate arrow highlights nothing');
  await ime.press('Enter');
  await ime.commit('さと');
  await h.settle();
  assert.equal(await h.page.inputValue('#fTo'), 'さと');
});

test('Escape that cancels a conversion leaves the form and the settings sheet open', async (t) => {
  const f = makeFolder({ members: MEMBERS });
  const cases = [
    { why: 'in 要件', open: openForm, field: '#fTitle', layer: '#formNew' },
    {
      why: 'in a folder name of the settings sheet',
      open: async (h) => { await h.page.click('#btnSettings'); await h.settle(); },
      field: '#rootList .rname',
      layer: '#settings',
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const h = await start({ roots: [{ name: 'f', path: f.path }] });
      const ime = await inputMethod(h);
      await c.open(h);
      await h.page.focus(c.field);
      await ime.compose('かくにん');
      await ime.press('Escape');
      await ime.commit('');
      assert.equal(await h.visible(c.layer), true, 'Escape during the conversion');
      await ime.press('Escape', { code229: true });
      assert.equal(await h.visible(c.layer), true, 'the Escape that ended it, key code 229');
      await h.page.keyboard.press('Escape');
      assert.equal(await h.visible(c.layer), false, 'a plain Escape closes');
      await h.dispose();
    });
  }
});

// Every element that Tab or Shift+Tab reaches in `rounds` presses.
async function tabWalk(h, shift, rounds) {
  const seen = [];
  for (let i = 0; i < rounds; i += 1) {
    await h.page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
    seen.push(await h.page.evaluate(() => {
      const el = document.activeElement;
      return { id: el.id || el.className || el.tagName, inWelcome: !!el.closest('#welcome'), inSettings: !!el.closest('#settings .sheet'), inForm: !!el.closest('#formNew') };
    }));
  }
  return seen;
}

test('an open sheet or form keeps the focus; the page behind a sheet takes no key', async (t) => {
  const f = makeFolder({ tasks: [{ name: 'task_1.md', title: '開いている', from: '相方', to: '自分', created: '2026-11-01T00:00:00+09:00' }], members: MEMBERS });
  const cases = [
    { why: 'first-run sheet', me: null, open: async () => {}, inside: 'inWelcome', first: 'welcomeName', last: 'welcomeOk', inert: true },
    { why: 'settings sheet', open: async (h) => { await h.page.click('#btnSettings'); await h.settle(); }, inside: 'inSettings', first: 'btnClose', last: 'btnAddRoot', inert: true },
    { why: 'new-request form', open: openForm, inside: 'inForm', first: 'fRoot', last: 'primary', inert: false },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const h = await start({ roots: [{ name: 'f', path: f.path }], me: c.me === null ? null : '自分' });
      await c.open(h);
      for (const shift of [true, false]) {
        const seen = await tabWalk(h, shift, 30);
        assert.deepEqual(seen.filter((s) => !s[c.inside]), [], `${shift ? 'Shift+Tab' : 'Tab'} stays inside`);
        const ids = seen.map((s) => s.id);
        assert.ok(ids.includes(c.first) && ids.includes(c.last), `goes round: ${ids.join(' ')}`);
      }
      const behind = await h.page.evaluate(() => ['header', '#status', 'main'].map((s) => document.querySelector(s).inert));
      assert.deepEqual(behind, [c.inert, c.inert, c.inert]);
      if (c.inert) {
        // Nothing behind can be focused, so Space reaches no checkbox of a card.
        await h.page.evaluate(() => document.querySelector('#open .task input[type=checkbox]').focus());
        await h.page.keyboard.press('Space');
        await h.settle();
        assert.equal(await h.page.evaluate(() => !!document.activeElement.closest('.task')), false);
        assert.deepEqual(h.callsOf('archive_task'), []);
      }
      await h.dispose();
    });
  }
});

test('the page behind comes back when the sheet closes', async () => {
  const f = makeFolder({ tasks: [{ name: 'task_1.md', title: '開いている', from: '相方', to: '自分', created: '2026-11-01T00:00:00+09:00' }] });
  const h = await start({ roots: [{ name: 'f', path: f.path }], me: null });
  await h.page.fill('#welcomeName', '自分');
  await h.page.click('#welcomeOk');
  await h.settle();
  const inert = () => h.page.evaluate(() => [...document.body.children].filter((e) => e.inert).map((e) => e.id || e.tagName));
  assert.deepEqual(await inert(), []);
  await h.page.click('#btnSettings');
  assert.deepEqual((await inert()).sort(), ['HEADER', 'MAIN', 'status', 'welcome'].sort());
  await h.page.keyboard.press('Escape');
  assert.deepEqual(await inert(), []);
  assert.equal(await h.page.evaluate(() => document.activeElement.id), 'btnSettings', 'the focus returns to ⚙');
  await h.card('開いている').locator('input[type=checkbox]').press('Space');
  await h.settle();
  assert.equal(h.callsOf('archive_task').length, 1);
});

test('every field shows a focus mark', async (t) => {
  const f = makeFolder({ members: MEMBERS });
  // What a focused element draws beyond its resting look: an outline, a ring, or a border colour.
  const look = (el) => {
    const s = getComputedStyle(el);
    return {
      outline: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 ? `${s.outlineStyle} ${s.outlineColor}` : '',
      ring: s.boxShadow === 'none' ? '' : s.boxShadow,
      border: s.borderTopStyle !== 'none' && parseFloat(s.borderTopWidth) > 0 ? s.borderTopColor : '',
    };
  };
  const form = ['#fRoot', '#fFrom', '#fTo', '#fTitle', '#fDue', '#fRef', '#fNote'];
  const general = ['#rootList .rname'];
  const members = ['#meRoot', '#meName', '#meIcon', '#meYomi'];
  for (const theme of ['light', 'dark']) {
    await t.test(theme, async () => {
      const h = await start({ roots: [{ name: 'f', path: f.path }], colorScheme: theme, storage: { 'jorvel.theme': JSON.stringify(theme) } });
      const check = async (sel) => {
        const el = h.page.locator(sel).first();
        await h.page.evaluate(() => document.activeElement?.blur());
        const rest = await el.evaluate(look);
        await el.focus();
        const focused = await el.evaluate(look);
        const marked = (focused.outline && focused.outline !== rest.outline) || (focused.ring && focused.ring !== rest.ring)
          || (focused.border && focused.border !== rest.border);
        assert.ok(marked, `${sel}: ${JSON.stringify({ rest, focused })}`);
      };
      await openForm(h);
      for (const sel of form) await check(sel);
      await h.page.keyboard.press('Escape');
      await h.page.click('#btnSettings');
      await h.settle();
      for (const sel of general) await check(sel);
      await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
      for (const sel of members) await check(sel);
      await h.dispose();
    });
  }
});

test('the focus stays on what the keyboard acted on when the page is drawn again', async (t) => {
  const task = (title, fields = {}) => ({ name: `${title}.md`, title, from: '相方', to: '自分', created: `2026-11-01T00:00:0${title.length}+09:00`, ...fields });
  const focused = (h) => h.page.evaluate(() => {
    const el = document.activeElement;
    const card = el.closest('.task');
    return {
      id: el.id || null,
      tab: el.classList.contains('tab') ? el.dataset.key : null,
      list: card ? card.parentElement.id : null,
      title: card ? card.querySelector('.title').textContent : null,
      part: card ? ['.swatch input', '.paint', '.title'].find((p) => el.matches(p)) : null,
    };
  });
  const cases = [
    {
      why: 'Space on a card\'s box: the box of the card now in the done list',
      tasks: [task('先の依頼'), task('片付ける')],
      act: async (h) => { await h.card('片付ける').locator('input[type=checkbox]').focus(); await h.page.keyboard.press('Space'); },
      expect: { list: 'done', title: '片付ける', part: '.swatch input' },
      after: async (h) => assert.equal(await h.page.isChecked('#done .task input[type=checkbox]'), true),
    },
    {
      why: 'Space on a done card\'s box: the box of the card now in the open list',
      tasks: [task('戻す', { status: 'done' })],
      act: async (h) => { await h.card('戻す', 'done').locator('input[type=checkbox]').focus(); await h.page.keyboard.press('Space'); },
      expect: { list: 'open', title: '戻す', part: '.swatch input' },
    },
    {
      why: 'Enter on the colour block: the same card\'s colour block',
      tasks: [task('色を変える')],
      act: async (h) => { await h.card('色を変える').locator('.paint').focus(); await h.page.keyboard.press('Enter'); },
      expect: { list: 'open', title: '色を変える', part: '.paint' },
      after: async (h) => assert.equal((await h.cards())[0].color, '#f6b94c'),
    },
    {
      why: 'Space on the title of a card that opens: the same card\'s title',
      tasks: [task('開く', { body: 'メモ' })],
      storage: { 'jorvel.show': { people: true, due: true, ref: true, note: false } },
      act: async (h) => { await h.card('開く').locator('.title').focus(); await h.page.keyboard.press('Space'); },
      expect: { list: 'open', title: '開く', part: '.title' },
      after: async (h) => assert.equal((await h.cards())[0].classes.includes('hide-note'), false, 'the card opened'),
    },
    {
      why: 'Enter on a tab: the chosen tab',
      tasks: [task('どこか')],
      second: true,
      act: async (h) => { await h.page.locator('#tabs .tab').nth(2).focus(); await h.page.keyboard.press('Enter'); },
      expect: { tab: 'second' },
    },
    {
      why: 'Escape closing the form: 追加',
      tasks: [],
      act: async (h) => {
        await h.page.click('#btnNew');
        await h.settle();
        await h.page.keyboard.press('Escape');
      },
      expect: { id: 'btnNew' },
      after: async (h) => assert.equal(await h.visible('#formNew'), false),
    },
    {
      why: 'キャンセル closing the form: 追加',
      tasks: [],
      act: async (h) => {
        await h.page.click('#btnNew');
        await h.settle();
        await h.page.focus('#btnCancel');
        await h.page.keyboard.press('Enter');
      },
      expect: { id: 'btnNew' },
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const f = makeFolder({ tasks: c.tasks, members: MEMBERS });
      const roots = [{ name: 'f', path: f.path }];
      if (c.second) roots.push({ name: 'second', path: makeFolder().path });
      const h = await start({ roots, storage: c.storage });
      await c.act(h);
      await h.settle();
      if (c.expect.tab) roots.forEach((r) => { if (r.name === c.expect.tab) c.expect.tab = r.path; });
      const got = await focused(h);
      for (const [k, v] of Object.entries(c.expect)) assert.equal(got[k], v, `${k}: ${JSON.stringify(got)}`);
      if (c.after) await c.after(h);
      await h.dispose();
    });
  }
});

// Where the focus is: the card that holds it (its list and title) and which part of it, or the
// element's id.
const focusNow = (h) => h.page.evaluate(() => {
  const el = document.activeElement;
  const card = el.closest('.task');
  return {
    id: el.id || null,
    list: card ? card.parentElement.id : null,
    title: card ? card.querySelector('.title').textContent : null,
    part: card ? ['.swatch input', '.paint', '.title'].find((p) => el.matches(p)) ?? el.tagName : null,
  };
});

// Three open requests in due order, each with its own file name and creation time.
const trio = () => [
  { name: 'a.md', title: '一番目', from: '相方', to: '自分', created: '2026-11-01T00:00:01+09:00', due: '2026-12-01' },
  { name: 'b.md', title: '二番目', from: '相方', to: '自分', created: '2026-11-01T00:00:02+09:00', due: '2026-12-02' },
  { name: 'c.md', title: '三番目', from: '相方', to: '自分', created: '2026-11-01T00:00:03+09:00', due: '2026-12-03' },
];

// Tab from the card before to the box, or further to the colour block, of the card with `title`:
// real key presses, as a keyboard user reaches it.
async function tabTo(h, title, part) {
  const titles = await h.titles();
  const at = titles.indexOf(title);
  if (at === 0) {
    await h.card(title).locator('input[type=checkbox]').focus();
    await h.page.keyboard.press('Shift+Tab');
    await h.page.keyboard.press('Tab');
  } else {
    await h.card(titles[at - 1]).locator('.paint').focus();
    await h.page.keyboard.press('Tab');
  }
  if (part === '.paint') await h.page.keyboard.press('Tab');
  const now = await focusNow(h);
  assert.deepEqual([now.title, now.part], [title, part], 'reached from the keyboard');
  assert.equal(await h.page.evaluate(() => document.activeElement.matches(':focus-visible')), true);
}

test('a poll that draws the focused card anew: the focus follows the request, or goes to the nearest card', async (t) => {
  const byHand = {
    edit: (root, x) => writeTask(root, { ...x, title: `${x.title}（改）` }),
    complete: (root, x) => { fs.rmSync(path.join(root, 'inbox', x.name)); writeTask(root, { ...x, status: 'done' }); },
    remove: (root, x) => fs.rmSync(path.join(root, 'inbox', x.name)),
  };
  const cases = [
    { why: 'edited by another copy: the box of its new version', focus: '二番目', change: [['edit', '二番目']], expect: { list: 'open', title: '二番目（改）', part: '.swatch input' }, next: { title: '二番目（改）', part: '.paint' } },
    { why: 'edited, the focus on its colour block: the new version\'s block', focus: '二番目', part: '.paint', change: [['edit', '二番目']], expect: { list: 'open', title: '二番目（改）', part: '.paint' } },
    { why: 'completed by another copy: its box in the done list', focus: '二番目', change: [['complete', '二番目']], expect: { list: 'done', title: '二番目', part: '.swatch input' } },
    { why: 'completed with done requests hidden: the card now at its place', focus: '二番目', hideDone: true, change: [['complete', '二番目']], expect: { list: 'open', title: '三番目', part: '.swatch input' } },
    { why: 'the last card removed: the card before it', focus: '三番目', change: [['remove', '三番目']], expect: { list: 'open', title: '二番目', part: '.swatch input' } },
    { why: 'every card removed: the list itself', focus: '二番目', change: [['remove', '一番目'], ['remove', '二番目'], ['remove', '三番目']], expect: { id: 'open', list: null } },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const tasks = trio();
      const f = makeFolder({ tasks });
      const h = await start({ roots: [{ name: 'f', path: f.path }], storage: c.hideDone ? { 'jorvel.showDone': false } : {} });
      await tabTo(h, c.focus, c.part ?? '.swatch input');
      for (const [how, title] of c.change) byHand[how](f.path, tasks.find((x) => x.title === title));
      await h.tick();
      const got = await focusNow(h);
      for (const [k, v] of Object.entries(c.expect)) assert.equal(got[k], v, `${k}: ${JSON.stringify(got)}`);
      if (c.next) {
        // The next Tab goes on from there, not from the top of the page or the card before.
        await h.page.keyboard.press('Tab');
        const next = await focusNow(h);
        assert.deepEqual([next.title, next.part], [c.next.title, c.next.part]);
      }
      await h.dispose();
    });
  }
});

test('Space with done requests hidden: the focus goes to the next card and the status line says what was done', async (t) => {
  const cases = [
    { why: 'the first of three: the next card', tasks: trio(), focus: '一番目', expect: { list: 'open', title: '二番目', part: '.swatch input' }, said: '「一番目」を完了にしました' },
    { why: 'the last: the card before it', tasks: trio(), focus: '三番目', expect: { list: 'open', title: '二番目', part: '.swatch input' }, said: '「三番目」を完了にしました' },
    {
      why: 'the only one, without a title: the list',
      tasks: [{ name: 'x.md', title: '', from: '相方', to: '自分', created: '2026-11-01T00:00:01+09:00' }],
      focus: '',
      expect: { id: 'open', list: null },
      said: '題名のない依頼を完了にしました',
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const f = makeFolder({ tasks: c.tasks });
      const h = await start({ roots: [{ name: 'f', path: f.path }], storage: { 'jorvel.showDone': false } });
      await tabTo(h, c.focus, '.swatch input');
      await h.page.keyboard.press('Space');
      await h.settle();
      assert.equal(h.callsOf('archive_task').length, 1);
      assert.equal((await h.titles()).includes(c.focus), false, 'the card left the list');
      const got = await focusNow(h);
      for (const [k, v] of Object.entries(c.expect)) assert.equal(got[k], v, `${k}: ${JSON.stringify(got)}`);
      // The status line is the polite live region that screen readers read out.
      const line = h.page.getByRole('status');
      assert.equal(await line.getAttribute('aria-live'), 'polite');
      assert.equal(await line.textContent(), c.said);
      assert.equal(await h.status(), c.said, 'shown');
      await h.dispose();
    });
  }
});
