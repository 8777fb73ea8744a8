// Long lists: the page creates the cards in and near the view and the rest as the user scrolls
// to them, and colours from the palette come from shared rules. What the user sees, scrolled
// anywhere, must be what drawing every card at once would give.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser, makeFolder, writeTask, sleep } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

const OPEN = 600;
const DONE = 2400;

// 3,000 tasks, every fifth open. The open tasks' due dates run against their file order, so the
// open list is really sorted; every title is unique.
function bigFolder() {
  const f = makeFolder({ name: 'big' });
  const open = [];
  for (let i = 0; i < OPEN + DONE; i += 1) {
    const isOpen = i % 5 === 0;
    const n = String(i).padStart(5, '0');
    const t = {
      name: `task_${n}.md`, title: `件名${n}`, from: '相方', to: '自分', created: `2026-10-01T${String(Math.floor(i / 3600)).padStart(2, '0')}:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}+09:00`,
      status: isOpen ? 'open' : 'done',
      due: isOpen ? new Date(Date.UTC(2027, 0, 1) + (OPEN + DONE - i) * 86400000).toISOString().slice(0, 10) : '2026-11-01',
      body: i % 7 === 0 ? 'メモ\n二行目' : '', ref: i % 11 === 0 ? 'https://example.com/x' : '',
    };
    const file = writeTask(f.path, t);
    if (isOpen) open.push({ key: `${f.path}|${file}`, due: t.due });
  }
  open.sort((a, b) => a.due.localeCompare(b.due));
  return { ...f, openKeys: open.map((x) => x.key) };
}

const counts = (h) => h.page.evaluate(() => ({
  open: document.querySelectorAll('#open .task').length,
  done: document.querySelectorAll('#done .task').length,
}));

// How many cards of the lists are within reach (made or held as room).
const reached = (h) => h.page.evaluate(() => drawn.open + drawn.done);

// Scrolls down by steps until at least `n` cards are within reach.
async function scrollUntil(h, n) {
  for (let i = 0; i < 2000; i += 1) {
    if (await reached(h) >= n) return;
    await h.page.evaluate(() => window.scrollBy(0, 400));
    await sleep(15);
  }
  throw new Error(`fewer than ${n} cards within reach after scrolling`);
}

// Records in the page every card that exists now: its key, its list, its place in the document,
// whether it is its task's card as a full draw makes it (alignment offsets set aside) and aligned;
// and the most cards that existed at once.
function look() {
  const s = window.__sweep ??= { seen: new Map(), most: 0 };
  const tpl = document.createElement('template');
  const els = document.querySelectorAll('.task');
  s.most = Math.max(s.most, els.length);
  for (const el of els) {
    const key = el.dataset.key;
    const y = el.getBoundingClientRect().top + window.scrollY;
    const was = s.seen.get(key);
    if (was && was.ok && was.y.length === 1 && Math.abs(was.y[0] - y) < 0.5) continue;
    const t = tasks[Number(el.querySelector('input[type=checkbox]').dataset.idx)];
    const copy = el.cloneNode(true);
    for (const part of copy.querySelectorAll('.swatch, .due, .people')) part.removeAttribute('style');
    tpl.innerHTML = t ? card(t) : '';
    const same = !!t && copy.outerHTML === tpl.content.firstElementChild.outerHTML;
    const aligned = el.querySelector('.swatch').style.paddingTop !== '' && el.querySelector('.due').style.top !== '';
    if (!was) s.seen.set(key, { key, list: el.parentElement.id, y: [y], ok: same && aligned });
    else {
      if (!was.y.some((v) => Math.abs(v - y) < 0.5)) was.y.push(y);
      was.ok = was.ok && same && aligned;
    }
  }
  return { y: window.scrollY, height: document.documentElement.scrollHeight };
}

// Scrolls by `step` pixels at a time (down, or up with a negative step) until the page stops
// growing at its end or the top is reached, and gives every card seen on the way (see look). Each
// step waits until the page has handled its scroll event: steps that a busy machine ran together
// would leave cards between them never made, whose held room is then only an estimate, and the
// cards below them would take their place again later (with the view kept in place).
async function sweep(h, step) {
  await h.page.evaluate(() => {
    window.__sweep = undefined;
    if (window.__scrolls === undefined) {
      window.__scrolls = 0;
      window.addEventListener('scroll', () => { window.__scrolls += 1; }, { passive: true });
    }
  });
  let still = 0;
  let last = null;
  for (let i = 0; i < 5000 && still < 10; i += 1) {
    const now = await h.page.evaluate(look);
    if (step < 0 && now.y === 0) break;
    if (last && now.y === last.y && now.height === last.height) still += 1; else still = 0;
    last = now;
    const seen = await h.page.evaluate((dy) => { const n = window.__scrolls; const y = window.scrollY; window.scrollBy(0, dy); return window.scrollY === y ? -1 : n; }, step);
    for (let j = 0; seen >= 0 && j < 200 && await h.page.evaluate(() => window.__scrolls) === seen; j += 1) await sleep(5);
    await sleep(10);
  }
  const end = await h.page.evaluate(look);
  const s = await h.page.evaluate(() => ({ cards: [...window.__sweep.seen.values()], most: window.__sweep.most }));
  return { ...s, ...end };
}

test('3,000 tasks: only the cards near the view exist; scrolled through, every card is made in list order, with full markup, in the place it keeps', async () => {
  const f = bigFolder();
  const h = await start({ roots: [{ name: 'big', path: f.path }], storage: { 'jorvel.show': { people: true, due: true, ref: true, note: false } } });
  const first = await counts(h);
  assert.ok(first.open > 0 && first.open + first.done < 40, `only the cards near the view at first: ${JSON.stringify(first)}`);

  const down = await sweep(h, 900);
  assert.deepEqual(await reached(h), OPEN + DONE, 'the whole lists within reach at the end');
  // A 480-pixel window with the cards within 1,200 pixels of it: some dozens, never the thousands.
  assert.ok(down.most <= 80, `cards existing at once while scrolling down: ${down.most}`);
  const doneKeys = await h.page.evaluate(() => tasks.filter((t) => t.status === 'done').map((t) => t.root + '|' + t.file));
  const byPlace = (list, cards) => cards.filter((c) => c.list === list).sort((a, b) => a.y[0] - b.y[0]).map((c) => c.key);
  assert.deepEqual(byPlace('open', down.cards), f.openKeys, 'open list in due order');
  assert.deepEqual(byPlace('done', down.cards), doneKeys, 'done list in load order');
  assert.deepEqual(down.cards.filter((c) => !c.ok).map((c) => c.key), [], 'every card as its task\'s card, aligned');
  assert.deepEqual(down.cards.filter((c) => c.y.length !== 1).map((c) => [c.key, c.y]), [], 'every card in one place while scrolling down');

  // Back up to the top: every card is made again where it was, so the rooms held their height.
  const up = await sweep(h, -900);
  assert.equal(up.y, 0);
  assert.equal(up.height, down.height, 'the page as long as before');
  assert.ok(up.most <= 80, `cards existing at once while scrolling up: ${up.most}`);
  const placeDown = new Map(down.cards.map((c) => [c.key, c.y[0]]));
  const moved = up.cards.filter((c) => c.y.length !== 1 || Math.abs(c.y[0] - placeDown.get(c.key)) >= 0.5);
  assert.deepEqual(moved.map((c) => [c.key, c.y, placeDown.get(c.key)]), [], 'every card where it was on the way down');
  assert.equal(up.cards.length, OPEN + DONE);

  // A card made late behaves like any other: a click on its title opens it, its box reopens it.
  await h.page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await sleep(50);
  const last = (await h.cards('done')).at(-1);
  assert.equal(last.key, doneKeys.at(-1));
  await h.card(last.title, 'done').locator('.title').click();
  await h.settle();
  assert.equal((await h.cards('done')).at(-1).classes.includes('hide-note'), false, 'opened by a click');
  await h.card(last.title, 'done').locator('input[type=checkbox]').click();
  await h.settle();
  assert.deepEqual(h.callsOf('unarchive_task').map((c) => c.args), [{ root: f.path, file: last.key.slice(f.path.length + 1) }]);
  assert.equal(await h.page.evaluate((title) => drawn.openList.filter((t) => t.title === title).length, last.title), 1, 'reopened into the open list');
});

test('a redraw keeps what the user scrolled to: a poll that found a change, a colour click', async () => {
  const f = bigFolder();
  const h = await start({ roots: [{ name: 'big', path: f.path }] });
  await scrollUntil(h, 200);
  await h.page.evaluate(() => window.scrollTo(0, 5000));
  await sleep(50);
  const where = () => h.page.evaluate(() => ({
    y: window.scrollY,
    top: document.elementFromPoint(160, 240)?.closest('.task')?.dataset.key ?? null,
    reached: drawn.open + drawn.done,
  }));
  const before = await where();
  assert.equal(before.y, 5000);
  assert.ok(before.top, 'a card under the middle of the view');

  await h.page.evaluate(() => { window.__rendered = 0; const r = window.render; window.render = (...a) => { window.__rendered += 1; return r(...a); }; });
  writeTask(f.path, { name: 'task_zz.md', title: '後から完了', from: '相方', to: '自分', created: '2026-12-01T00:00:00+09:00', status: 'done' });
  await h.tick();
  assert.equal(await h.page.evaluate(() => window.__rendered), 1, 'the poll redrew');
  const after = await where();
  assert.deepEqual({ y: after.y, top: after.top }, { y: before.y, top: before.top });
  assert.ok(after.reached >= before.reached, `no fewer cards within reach than before: ${after.reached} < ${before.reached}`);

  // A colour click on the card in view redraws too, and the card stays where it was.
  await h.page.locator(`.task[data-key="${before.top}"] .swatch`).click({ position: { x: 15, y: 40 } });
  await h.settle();
  assert.equal(await h.page.evaluate(() => window.__rendered), 2);
  const clicked = await where();
  assert.deepEqual({ y: clicked.y, top: clicked.top }, { y: before.y, top: before.top });
  assert.equal((await h.cards()).find((c) => c.key === before.top).color, '#f6b94c');
});

test('scrolled down, a redraw keeps the card under the user in place: a request added above by a poll, a card item switched; a tab choice keeps the scroll offset', async () => {
  const f = bigFolder();
  const h = await start({ roots: [{ name: 'big', path: f.path }] });
  await scrollUntil(h, 300);
  // The page does its own anchoring (the web view of the program has none), so Chromium's is off.
  assert.equal(await h.page.evaluate(() => getComputedStyle(document.documentElement).overflowAnchor), 'none');
  // The first card in view below the header, and where it is.
  const under = () => h.page.evaluate(() => {
    const head = document.querySelector('header').getBoundingClientRect().bottom;
    const el = [...document.querySelectorAll('.task')].find((e) => e.getBoundingClientRect().bottom > head);
    return el ? { key: el.dataset.key, top: el.getBoundingClientRect().top, y: window.scrollY } : null;
  });
  const cases = [
    // The user looks at the open list, then at the done list, both below the new request.
    { at: 4000, name: 'in the open list' },
    { at: 30000, name: 'in the done list' },
  ];
  let n = 0;
  for (const c of cases) {
    await h.page.evaluate((y) => window.scrollTo(0, y), c.at);
    await sleep(50);
    const before = await under();
    assert.ok(before, `${c.name}: a card under the view`);
    n += 1;
    writeTask(f.path, { name: `task_0000${n}a.md`, title: `新着${n}`, from: '相方', to: '自分', created: `2026-12-01T00:00:0${n}+09:00`, due: `${2020 - n}-01-01` });
    await h.tick();
    assert.equal(await h.page.evaluate(() => drawn.openList[0].title), `新着${n}`, `${c.name}: the new request first`);
    const after = await h.page.evaluate((key) => {
      const el = document.querySelector(`.task[data-key="${CSS.escape(key)}"]`);
      return el ? { top: el.getBoundingClientRect().top, y: window.scrollY } : null;
    }, before.key);
    assert.ok(after, `${c.name}: the card is still made`);
    assert.ok(Math.abs(after.top - before.top) < 1, `${c.name}: the card stays at ${before.top}, not ${after.top}`);
    assert.ok(after.y > before.y + 40, `${c.name}: the view followed the card down (${before.y} -> ${after.y})`);
  }

  // A card item switched in the settings changes every card's height, most of them far away.
  const before = await under();
  await h.page.evaluate(() => {
    show.people = false;
    save('jorvel.show', show);
    render();
  });
  const after = await h.page.evaluate((key) => document.querySelector(`.task[data-key="${CSS.escape(key)}"]`)?.getBoundingClientRect().top ?? null, before.key);
  assert.ok(after !== null && Math.abs(after - before.top) < 1, `the card stays at ${before.top}, not ${after}`);

  // A tab choice shows other lists: the scroll offset is kept, as the lists keep their reach.
  const y = await h.page.evaluate(() => window.scrollY);
  const reach = await reached(h);
  await h.page.locator(`#tabs .tab[data-key="${f.path}"]`).click();
  await h.settle();
  assert.equal(await h.page.evaluate(() => active), f.path);
  assert.equal(await h.page.evaluate(() => window.scrollY), y, 'same offset after the tab choice');
  assert.ok(await reached(h) >= reach);
});

test('a redraw makes anew only the cards that changed; the lists are those a fresh draw gives', async () => {
  const f = bigFolder();
  const h = await start({ roots: [{ name: 'big', path: f.path }] });
  await scrollUntil(h, 200);
  // Back at the top, with 200 cards within reach: the cards made there are the ones a redraw keeps.
  await h.page.evaluate(() => window.scrollTo(0, 0));
  await sleep(50);
  // Every card element gets a mark; after a redraw, a card without one was made anew.
  const mark = () => h.page.evaluate(() => { for (const el of document.querySelectorAll('.task')) el.__kept = true; });
  const remade = () => h.page.evaluate(() => [...document.querySelectorAll('.task')].filter((el) => !el.__kept).map((el) => el.querySelector('.title').textContent));
  // Every card against the card a draw makes of its task now, and the lists as they stand against
  // the lists drawn from nothing; alignment offsets set aside.
  const fresh = () => h.page.evaluate(() => {
    const tpl = document.createElement('template');
    const stale = [];
    for (const el of document.querySelectorAll('.task')) {
      const t = tasks[Number(el.querySelector('input[type=checkbox]').dataset.idx)];
      const copy = el.cloneNode(true);
      for (const part of copy.querySelectorAll('.swatch, .due, .people')) part.removeAttribute('style');
      tpl.innerHTML = card(t);
      if (!t || copy.outerHTML !== tpl.content.firstElementChild.outerHTML) stale.push(el.dataset.key);
    }
    const bare = (id) => {
      const copy = document.getElementById(id).cloneNode(true);
      for (const part of copy.querySelectorAll('[style]')) part.removeAttribute('style');
      return copy.innerHTML;
    };
    const kept = { open: bare('open'), done: bare('done') };
    const boxes = [...document.querySelectorAll('.task input[type=checkbox]')].map((b) => b.checked);
    document.getElementById('open').innerHTML = '';
    document.getElementById('done').innerHTML = '';
    render();
    return { stale, kept, drawn: { open: bare('open'), done: bare('done') }, boxesAsMarked: boxes.every((c, i) => c === document.querySelectorAll('.task input[type=checkbox]')[i].defaultChecked) };
  });
  const check = async (what, expected) => {
    const got = await remade();
    const f2 = await fresh();
    assert.deepEqual(f2.stale, [], `${what}: every card as its task's card`);
    assert.equal(f2.kept.open, f2.drawn.open, `${what}: open list as drawn afresh`);
    assert.equal(f2.kept.done, f2.drawn.done, `${what}: done list as drawn afresh`);
    assert.ok(f2.boxesAsMarked, `${what}: every box as its markup says`);
    assert.deepEqual(got, expected, `${what}: cards made anew`);
    await mark();
  };
  await mark();

  // A poll that finds a new task early in the folder's listing moves every later card's data-idx.
  writeTask(f.path, { name: 'task_00000a.md', title: '新着', from: '相方', to: '自分', created: '2026-12-01T00:00:00+09:00', due: '2020-01-01' });
  await h.tick();
  assert.equal((await h.titles())[0], '新着');
  await check('a poll with a new overdue task', ['新着']);

  const [first, second] = await h.cards('open');
  await h.page.locator(`.task[data-key="${second.key}"] .swatch`).click({ position: { x: 15, y: 40 } });
  await h.settle();
  await check('a colour click', [second.title]);

  const all = async () => [...await h.titles(), ...await h.titles('done')];
  const beforeTick = await all();
  await h.card(first.title).locator('input[type=checkbox]').click();
  await h.settle();
  // The ticked card leaves the open list, and the cards next in line come up into the view's
  // reach; the ticked card is drawn again in the done list only if that list's cards exist yet.
  assert.ok(!(await h.titles()).includes(first.title));
  const come = (await all()).filter((title) => !beforeTick.includes(title));
  assert.ok(come.length <= 2, `the cards next in line only: ${come}`);
  await check('a tick', (await h.titles('done')).includes(first.title) ? [first.title, ...come] : come);

  // A box whose state differs from its markup (a tick under way) is set back by a redraw, as a
  // new card's would be.
  await h.page.evaluate(() => { const b = document.querySelector('#open .task input[type=checkbox]'); b.checked = !b.checked; render(); });
  await check('a redraw over a clicked box', []);

  // What a card shows besides its task: the items shown, the tab, and the day, which makes the
  // first open card due soon.
  const cardsNow = () => h.page.evaluate(() => [...document.querySelectorAll('.task .title')].map((el) => el.textContent));
  await h.page.evaluate(() => { show.note = false; render(); });
  await check('a card item hidden', await cardsNow());
  await h.page.evaluate(() => { active = tasks[0].root; render(); });
  await check('the folder\'s own tab', await cardsNow());
  // The earliest open due date is 6 January 2027: on the 5th that card is due soon.
  await h.page.clock.setSystemTime(new Date('2027-01-05T00:00:00Z'));
  await h.page.evaluate(() => render());
  const soon = await h.page.evaluate(() => [...document.querySelectorAll('.task.soon .title')].map((el) => el.textContent));
  assert.equal(soon.length, 1, 'one card due soon');
  await check('a new day', soon);
});

test('card colours: palette colours through shared rules, others as saved, the same computed colour', async () => {
  const palette = ['#f6b94c', '#2fbf7a', '#f0595b', '#4f7bf2', '#a06cf0', '#8e8e93'];
  const foreign = ['#123456', '#ABCDEF', 'rebeccapurple'];
  const saved = [...palette, ...foreign];
  const f = makeFolder({ tasks: saved.map((_, i) => ({ name: `c${i}.md`, title: `色${i}`, from: '相方', to: '自分', created: `2026-11-01T00:00:0${i}+09:00`, due: '' })) });
  const colors = Object.fromEntries(f.files.map((file, i) => [`${f.path}|${file}`, saved[i]]));
  const h = await start({ roots: [{ name: 'f', path: f.path }], storage: { 'jorvel.colors': colors } });
  const got = await h.page.$$eval('#open .task', (els) => els.map((el) => {
    const probe = document.createElement('div');
    probe.style.background = getComputedStyle(el).getPropertyValue('--c');
    document.body.append(probe);
    const expected = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return {
      title: el.querySelector('.title').textContent,
      c: getComputedStyle(el).getPropertyValue('--c').trim(),
      paints: getComputedStyle(el.querySelector('.swatch')).backgroundColor === expected,
      ownStyle: el.hasAttribute('style'),
    };
  }));
  got.sort((a, b) => a.title.localeCompare(b.title));
  assert.deepEqual(got, saved.map((c, i) => ({ title: `色${i}`, c, paints: true, ownStyle: foreign.includes(c) })));
});

test('the alignment run again (as on the next frame, or over cards added later) moves nothing and writes nothing', async () => {
  const f = makeFolder({ tasks: [
    { name: 'a.md', title: 'メモ付き', from: '相方', to: '自分', created: '2026-11-01T00:00:01+09:00', due: '2026-11-25', body: '一行目\n二行目', ref: 'https://example.com/a' },
    { name: 'b.md', title: '期限なし', from: '相方', to: '自分', created: '2026-11-01T00:00:02+09:00', due: '' },
    { name: 'c.md', title: '済み', from: '自分', to: '相方', created: '2026-11-01T00:00:03+09:00', due: '2026-11-02', status: 'done' },
  ] });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  const place = () => h.page.$$eval('.task', (els) => els.map((el) => {
    const mid = (sel) => { const r = el.querySelector(sel).getBoundingClientRect(); return r.top + r.height / 2; };
    return { chip: mid('.due'), people: mid('.people'), box: mid('input[type=checkbox]') };
  }));
  const first = await place();
  for (const p of first) assert.ok(Math.abs(p.chip - p.people) < 1, `chip level with the people row: ${JSON.stringify(p)}`);
  const writes = await h.page.evaluate(() => {
    const mo = new MutationObserver(() => {});
    mo.observe(document.querySelector('main'), { attributes: true, attributeFilter: ['style'], subtree: true });
    alignSwatches();
    alignSwatches();
    const seen = mo.takeRecords().map((r) => `${r.target.className}: ${r.oldValue ?? ''} -> ${r.target.getAttribute('style')}`);
    mo.disconnect();
    return seen;
  });
  assert.deepEqual(writes, []);
  assert.deepEqual(await place(), first);
});

test('each tab keeps its place: back on すべて after a short folder tab, the view is where it was', async () => {
  const f = bigFolder();
  const short = makeFolder({ name: 'short', tasks: [{ name: 's.md', title: '一件だけ', from: '相方', to: '自分', created: '2026-12-02T00:00:00+09:00' }] });
  const h = await start({ roots: [{ name: 'big', path: f.path }, { name: 'short', path: short.path }] });
  await scrollUntil(h, 300);
  await h.page.evaluate(() => window.scrollTo(0, 8000));
  await sleep(50);
  // The first card in view below the header, where it is, and the scroll offset.
  const place = () => h.page.evaluate(() => {
    const head = document.querySelector('header').getBoundingClientRect().bottom;
    const el = [...document.querySelectorAll('.task')].find((e) => e.getBoundingClientRect().bottom > head);
    return { y: window.scrollY, key: el?.dataset.key ?? null, top: el ? Math.round(el.getBoundingClientRect().top) : null };
  });
  const choose = async (key) => {
    await h.page.locator(`#tabs .tab[data-key="${key}"]`).click();
    await h.settle();
  };
  const all = await place();
  assert.equal(all.y, 8000);

  await choose(short.path);
  const onShort = await place();
  assert.equal(onShort.y, 0, 'the short tab cannot keep the offset');
  await choose('all');
  assert.deepEqual(await place(), all, 'すべて is back where it was');
  await choose(short.path);
  assert.deepEqual(await place(), onShort, 'the short tab too');
  await choose('all');
  assert.deepEqual(await place(), all);
});

test('the focused card completed by another copy far from the view: the keyboard follows it to the end of the done list, a click leaves the view alone', async (t) => {
  const cases = [
    {
      why: 'reached with Tab: its box, at the end of the done list',
      // From ⚙, Tab reaches the first open card's box, as a keyboard user gets there.
      reach: async (h) => { await h.page.focus('#btnSettings'); await h.page.keyboard.press('Tab'); },
      expect: { list: 'done', title: '件名02995', part: 'checkbox', inView: true, far: true },
    },
    {
      why: 'clicked on its colour block: the view stays, the focus on the card now at its place',
      reach: async (h) => { await h.card('件名02995').locator('.swatch').click({ position: { x: 15, y: 40 } }); await h.settle(); },
      expect: { list: 'open', title: '件名02990', part: 'paint', inView: true, far: false },
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const f = bigFolder();
      const h = await start({ roots: [{ name: 'big', path: f.path }] });
      await c.reach(h);
      assert.equal(await h.page.evaluate(() => document.activeElement.closest('.task')?.querySelector('.title').textContent), '件名02995');
      const name = 'task_02995.md';
      const text = fs.readFileSync(path.join(f.path, 'inbox', name), 'utf8');
      fs.rmSync(path.join(f.path, 'inbox', name));
      fs.mkdirSync(path.join(f.path, 'archive'), { recursive: true });
      fs.writeFileSync(path.join(f.path, 'archive', name), text.replace('status: open', 'status: done'));
      await h.tick();
      const got = await h.page.evaluate(() => {
        const el = document.activeElement;
        const card = el.closest('.task');
        const r = el.getBoundingClientRect();
        return {
          list: card?.parentElement.id, title: card?.querySelector('.title').textContent, part: el.className || el.type,
          inView: r.top >= document.querySelector('header').getBoundingClientRect().bottom && r.bottom <= window.innerHeight,
          far: window.scrollY > 20000,
        };
      });
      assert.deepEqual(got, c.expect);
      await h.dispose();
    });
  }
});
