// Cost of one poll of the page (pollRefresh) in headless Chromium, as a ratio to the floor of
// decoding the same list_tasks reply (JSON.parse of the reply text), at 100, 1,000 and 5,000
// tasks: a poll that finds nothing changed, and one that redraws. Goal: the unchanged poll
// within 2x of the floor. Run by hand: node bench/page_poll_bench.mjs (after npm ci in tests/).
import fs from 'node:fs';
import { launchBrowser, ORIGIN, INDEX_HTML } from '../tests/page/harness.mjs';

const SIZES = (process.env.BENCH_SIZES || '100,1000,5000').split(',').map(Number);

function makeTasks(n, variant) {
  const tasks = [];
  for (let i = 0; i < n; i += 1) {
    const done = i % 4 === 3;
    const day = String((i % 28) + 1).padStart(2, '0');
    tasks.push({
      file: `${done ? 'archive' : 'inbox'}/task_202611${day}0930${String(i % 60).padStart(2, '0')}_依頼${i}.md`,
      from: i % 3 ? '相方' : '自分',
      to: i % 3 ? '自分' : 'デザイナー',
      title: `依頼 ${i}: LPのバナー案の確認${variant && i === n - 1 ? '（改）' : ''}`,
      due: i % 5 ? `2026-12-${day}` : '',
      ref: i % 2 ? `https://example.com/brief/${i}` : '',
      status: done ? 'done' : 'open',
      created: `2026-11-${day}T09:30:${String(i % 60).padStart(2, '0')}+09:00`,
      body: i % 3 ? '冒頭の色味は前回と同じで\n二行目のメモ' : '',
    });
  }
  return JSON.stringify(tasks);
}

// A bridge that answers list_tasks with one of two prepared reply texts, decoded like the shell does.
function fakeBridge() {
  window.__replies = ['[]', '[]'];
  window.__which = 0;
  window.jorvelHost = {
    invoke(name) {
      if (name === 'list_tasks') return Promise.resolve(JSON.parse(window.__replies[window.__which]));
      if (name === 'read_members') return Promise.resolve([]);
      return Promise.resolve(null);
    },
  };
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => true });
}

// Runs in the page: medians of batched timings (the page's timer is coarse).
async function measure({ reps, batches, drawReps, drawBatches }) {
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const time = async (fn, r = reps, nb = batches) => {
    const out = [];
    for (let b = 0; b < nb; b += 1) {
      const t0 = performance.now();
      for (let i = 0; i < r; i += 1) await fn(i);
      out.push((performance.now() - t0) / r);
    }
    return median(out);
  };
  const text = window.__replies[0];
  let sink = 0;
  window.__which = 0;
  await pollRefresh();
  // Floor and unchanged poll in alternating batches, so that a busy machine weighs on both alike.
  const floors = [];
  const polls = [];
  for (let b = 0; b < batches; b += 1) {
    let t0 = performance.now();
    for (let i = 0; i < reps; i += 1) sink += JSON.parse(text).length;
    floors.push((performance.now() - t0) / reps);
    t0 = performance.now();
    for (let i = 0; i < reps; i += 1) await pollRefresh();
    polls.push((performance.now() - t0) / reps);
  }
  const floor = median(floors);
  const unchanged = median(polls);
  const redraw = await time(async () => { window.__which ^= 1; await pollRefresh(); }, drawReps, drawBatches);
  const drawn = document.querySelectorAll('.task').length;
  return { floor, unchanged, redraw, drawn, sink };
}

const browser = await launchBrowser();
const rows = [];
try {
  for (const n of SIZES) {
    const context = await browser.newContext({ viewport: { width: 320, height: 480 }, timezoneId: 'Asia/Tokyo' });
    const page = await context.newPage();
    await context.route(`${ORIGIN}/**`, (route) => route.fulfill({
      status: 200, contentType: 'text/html; charset=utf-8', body: fs.readFileSync(INDEX_HTML),
    }));
    await page.addInitScript(fakeBridge);
    await page.addInitScript(() => {
      localStorage.setItem('jorvel.roots', JSON.stringify([{ name: 'チーム', path: '/bench/team' }]));
      localStorage.setItem('jorvel.me', JSON.stringify('自分'));
    });
    await page.goto(`${ORIGIN}/index.html`);
    await page.evaluate(([a, b]) => { window.__replies = [a, b]; }, [makeTasks(n, false), makeTasks(n, true)]);
    const reps = n <= 100 ? 200 : n <= 1000 ? 30 : 6;
    const r = await page.evaluate(measure, { reps, batches: 21, drawReps: n <= 100 ? 10 : 1, drawBatches: n <= 1000 ? 9 : 5 });
    process.stderr.write(`${n} tasks done\n`);
    rows.push({ n, ...r });
    await context.close();
  }
} finally {
  await browser.close();
}

const ms = (x) => `${x.toFixed(3)} ms`.padStart(12);
console.log('page poll benchmark (medians; ratios to JSON.parse of the same reply)');
console.log(`${'tasks'.padStart(6)} ${'floor'.padStart(12)} ${'unchanged'.padStart(12)} ${'ratio'.padStart(7)} ${'redraw'.padStart(12)} ${'ratio'.padStart(8)}`);
for (const r of rows) {
  console.log(`${String(r.n).padStart(6)} ${ms(r.floor)} ${ms(r.unchanged)} ${(r.unchanged / r.floor).toFixed(2).padStart(6)}x ${ms(r.redraw)} ${(r.redraw / r.floor).toFixed(1).padStart(7)}x`);
}
const worst = Math.max(...rows.map((r) => r.unchanged / r.floor));
console.log(`goal: unchanged poll within 2x of the floor: ${worst <= 2 ? 'met' : 'NOT met'} (worst ${worst.toFixed(2)}x)`);
