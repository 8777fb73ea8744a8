// Long lists: the page creates the cards in and near the view and the rest as the user scrolls
// to them, and colours from the palette come from shared rules. What the user sees, scrolled
// anywhere, must be what drawing every card at once would give.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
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

// Scrolls to the end of the page until the lists stop growing.
async function scrollToEnd(h) {
  let last = -1;
  let still = 0;
  for (let i = 0; i < 2000 && still < 20; i += 1) {
    await h.page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await sleep(15);
    const c = await counts(h);
    if (c.open + c.done === last) still += 1; else still = 0;
    last = c.open + c.done;
  }
  return counts(h);
}

// Scrolls down by steps until at least `n` cards exist.
async function scrollUntil(h, n) {
  for (let i = 0; i < 2000; i += 1) {
    const c = await counts(h);
    if (c.open + c.done >= n) return;
    await h.page.evaluate(() => window.scrollBy(0, 400));
    await sleep(15);
  }
  throw new Error(`fewer than ${n} cards after scrolling`);
}

test('3,000 tasks: the first cards at once, the rest in list order and with full markup as the view comes to them', async () => {
  const f = bigFolder();
  const h = await start({ roots: [{ name: 'big', path: f.path }], storage: { 'jorvel.show': { people: true, due: true, ref: true, note: false } } });
  const first = await counts(h);
  assert.ok(first.open > 0 && first.open + first.done < OPEN + DONE, `only the cards near the view at first: ${JSON.stringify(first)}`);

  assert.deepEqual(await scrollToEnd(h), { open: OPEN, done: DONE });
  assert.deepEqual((await h.cards('open')).map((c) => c.key), f.openKeys, 'open list in due order');
  const doneKeys = await h.page.evaluate(() => tasks.filter((t) => t.status === 'done').map((t) => t.root + '|' + t.file));
  assert.deepEqual((await h.cards('done')).map((c) => c.key), doneKeys, 'done list in load order');

  // Every card, the late ones included, is the card a full draw makes of its task (with the
  // alignment's own offsets set aside) and points at its task's position.
  const wrong = await h.page.evaluate(() => {
    const bad = [];
    const tpl = document.createElement('template');
    for (const el of document.querySelectorAll('.task')) {
      const t = tasks[Number(el.querySelector('input[type=checkbox]').dataset.idx)];
      const aligned = el.querySelector('.swatch').style.paddingTop !== '' && el.querySelector('.due').style.top !== '';
      const copy = el.cloneNode(true);
      for (const part of copy.querySelectorAll('.swatch, .due, .people')) part.removeAttribute('style');
      tpl.innerHTML = card(t);
      if (!t || copy.outerHTML !== tpl.content.firstElementChild.outerHTML || !aligned) bad.push(el.dataset.key);
    }
    return bad;
  });
  assert.deepEqual(wrong, []);

  // A card created late behaves like any other: a click on its title opens it, its box reopens it.
  const last = (await h.cards('done')).at(-1);
  await h.card(last.title, 'done').locator('.title').click();
  await h.settle();
  assert.equal((await h.cards('done')).at(-1).classes.includes('hide-note'), false, 'opened by a click');
  await h.card(last.title, 'done').locator('input[type=checkbox]').click();
  await h.settle();
  assert.deepEqual(h.callsOf('unarchive_task').map((c) => c.args), [{ root: f.path, file: last.key.slice(f.path.length + 1) }]);
  assert.equal((await h.cards('open')).filter((c) => c.title === last.title).length, 1, 'reopened into the open list');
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
    made: document.querySelectorAll('.task').length,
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
  assert.ok(after.made >= before.made, `no fewer cards than before: ${after.made} < ${before.made}`);

  // A colour click on the card in view redraws too, and the card stays where it was.
  await h.page.locator(`.task[data-key="${before.top}"] .swatch`).click({ position: { x: 15, y: 40 } });
  await h.settle();
  assert.equal(await h.page.evaluate(() => window.__rendered), 2);
  const clicked = await where();
  assert.deepEqual({ y: clicked.y, top: clicked.top }, { y: before.y, top: before.top });
  assert.equal((await h.cards()).find((c) => c.key === before.top).color, '#f6b94c');
});

test('a redraw makes anew only the cards that changed; the lists are those a fresh draw gives', async () => {
  const f = bigFolder();
  const h = await start({ roots: [{ name: 'big', path: f.path }] });
  await scrollUntil(h, 200);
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
  // The ticked card leaves the open list, and the card next in line takes its place among those
  // drawn; the ticked card is drawn again in the done list only if that list's cards exist yet.
  assert.ok(!(await h.titles()).includes(first.title));
  const come = (await all()).filter((title) => !beforeTick.includes(title));
  assert.equal(come.length, 1, `one card more in reach: ${come}`);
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
