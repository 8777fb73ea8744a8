// A double click on a card's box: the first click's reply redraws the lists at once, and the card
// that follows moves up under the pointer before the second click comes. Real mouse events at
// fixed coordinates, so that whatever card lies there gets the second click; the page clock gives
// the gap between the two.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, makeFolder, listDir } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

// Three open requests listed A, B, C (by due date), so that B takes A's place when A leaves.
function threeOpen(titles = ['A', 'B', 'C']) {
  return makeFolder({
    tasks: titles.map((title, i) => ({
      name: `task_${'ABC'[i]}.md`, title, from: '相方', to: '自分',
      created: `2026-11-02T09:30:0${i}+09:00`, due: `2026-12-0${i + 1}`,
    })),
  });
}

async function centre(locator) {
  const b = await locator.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

// The state a second click could have changed: which files moved, the cards' colours, the status.
async function outcome(h, f) {
  return {
    archived: listDir(f.path, 'archive'),
    open: (await h.cards()).map((c) => `${c.title}:${c.color}`),
    done: await h.titles('done'),
    colours: (await h.storageJson('jorvel.colors')) ?? {},
    status: await h.status(),
  };
}

test('the second click of a double click on a box never acts on the card that moved under it', async (t) => {
  const cases = [
    // Gaps within the desktop's double-click time (400 ms): only A is completed.
    ...[0, 30, 80, 150, 250, 390].map((gap) => ({ why: `${gap} ms between the clicks`, gap, second: 'ignored' })),
    // The web view itself counts the second press as a double click, whatever the page's clock.
    { why: 'a press the web view counts as the second of a double click', gap: 600, count: 2, second: 'ignored' },
    // Beyond the double-click time a click at that spot is a click of its own, on what lies there.
    { why: 'a separate click 600 ms later acts on the card now there', gap: 600, second: 'acts' },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const f = threeOpen();
      const h = await start({ roots: [{ name: 'f', path: f.path }] });
      const before = (await h.cards()).map((x) => `${x.title}:${x.color}`);
      const at = await centre(h.card('A').locator('input[type=checkbox]'));
      await h.page.mouse.click(at.x, at.y);
      await h.settle();
      assert.deepEqual(await h.titles(), ['B', 'C'], 'the first click completed A and B moved up');
      assert.deepEqual(await centre(h.card('B').locator('input[type=checkbox]')), at, 'B\'s box is under the pointer');
      await h.page.clock.runFor(c.gap);
      await h.page.mouse.move(at.x, at.y);
      await h.page.mouse.down({ clickCount: c.count ?? 1 });
      await h.page.mouse.up({ clickCount: c.count ?? 1 });
      await h.settle();
      const got = await outcome(h, f);
      if (c.second === 'ignored') {
        assert.deepEqual(got, {
          archived: ['task_A.md'], open: before.slice(1), done: ['A'], colours: {}, status: '',
        });
        assert.equal(h.callsOf('archive_task').length, 1);
      } else {
        assert.deepEqual(got.archived, ['task_A.md', 'task_B.md']);
        assert.deepEqual(got.done.sort(), ['A', 'B']);
      }
      await h.dispose();
    });
  }
});

test('the second click of a double click does not change the colour of a card that moved under it', async () => {
  const f = threeOpen();
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  const before = (await h.cards()).map((x) => `${x.title}:${x.color}`);
  // The first press near the foot of A's box; the second a few pixels lower, as a hand drifts,
  // below the box that takes its place: on B's colour block.
  const box = await h.card('A').locator('input[type=checkbox]').boundingBox();
  const first = { x: box.x + box.width / 2, y: box.y + box.height - 2 };
  const second = { x: first.x, y: first.y + 5 };
  await h.page.mouse.click(first.x, first.y);
  await h.settle();
  const block = await h.card('B').locator('.swatch').boundingBox();
  const boxB = await h.card('B').locator('input[type=checkbox]').boundingBox();
  assert.ok(second.y > boxB.y + boxB.height && second.y < block.y + block.height, 'B\'s colour block is under the pointer');
  await h.page.clock.runFor(80);
  await h.page.mouse.click(second.x, second.y);
  await h.settle();
  assert.deepEqual(await outcome(h, f), { archived: ['task_A.md'], open: before.slice(1), done: ['A'], colours: {}, status: '' });
});

test('a second click on the same box before the reply sends nothing and reports no failure', async () => {
  const f = threeOpen();
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  const at = await centre(h.card('A').locator('input[type=checkbox]'));
  const hold = h.hold('archive_task');
  await h.page.mouse.click(at.x, at.y);
  await hold.arrived;
  await h.page.clock.runFor(120);
  await h.page.mouse.click(at.x, at.y);
  const shown = await h.card('A').locator('input[type=checkbox]').isChecked();
  // Also a click long after the double-click time: the request is still on its way.
  await h.page.clock.runFor(2000);
  await h.page.mouse.click(at.x, at.y);
  await h.page.keyboard.press('Space');
  await hold.release();
  assert.equal(h.callsOf('archive_task').length, 1);
  assert.deepEqual(await outcome(h, f), {
    archived: ['task_A.md'], open: ['B:#8e8e93', 'C:#8e8e93'], done: ['A'], colours: {}, status: '',
  });
  assert.equal(shown, true, 'while on its way the box showed what was asked');
});

test('keys stay prompt: Space on the box that took the place of the one just completed acts at once', async () => {
  const f = threeOpen();
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  await h.card('A').locator('input[type=checkbox]').focus();
  await h.page.keyboard.press('Space');
  await h.settle();
  await h.card('B').locator('input[type=checkbox]').focus();
  await h.page.keyboard.press('Space');
  await h.settle();
  assert.deepEqual(listDir(f.path, 'archive'), ['task_A.md', 'task_B.md']);
  assert.deepEqual(await h.titles(), ['C']);
});
