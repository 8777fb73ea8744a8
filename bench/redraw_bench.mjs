// How long a redraw blocks the real window at 5,000 tasks: the automation build in its WebKitGTK
// web view, driven through WebDriver as the end-to-end tests drive it (tests/e2e/program_copy.mjs),
// on a storage folder of BENCH_REDRAW_SIZE tasks (default 5,000; 1/5 open, the done list shown,
// one card item hidden so that cards open by a click). Per action, timed in the page:
//   blocked: the longest gap between two animation frames while the action ran, which is how long
//            the window could not draw or answer;
//   drawn:   from the synthetic click to the end of the first frame after the lists changed (a tick
//            includes the host's reply).
// Each action runs BENCH_REDRAW_REPS times (default 3); medians and maxima are printed. The actions
// run at the top of the lists, then again scrolled to the end of the page as a quick wheel does,
// where the lists reach every card. Goal: a redraw blocks the window for at most 100 ms wherever
// the user has scrolled. Also printed: the web process's memory with an empty folder, and after
// scrolling through everything and a minute of rest (goal: at most 2x). Run by idle_cost_bench.sh, which provides the display;
// needs the test packages (npm ci in tests/) and build/bin/fake-notification-server.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { ProgramCopy, automationBinary, scrollToEndScript, waitFor, log } from '../tests/e2e/program_copy.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SIZE = Number(process.env.BENCH_REDRAW_SIZE || 5000);
const REPS = Number(process.env.BENCH_REDRAW_REPS || 3);
const GOAL_MS = 100;
const POLL_MS = 5000;
const ME = '佐藤';

const tmp = process.env.E2E_TMP ?? fs.mkdtempSync('/tmp/jorvel-redraw-bench-');
const buildDir = process.env.JORVEL_BUILD_DIR ?? path.join(here, '..', 'build');
fs.mkdirSync(tmp, { recursive: true });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Samples the longest gap between animation frames until `running` is cleared; shared by the
// in-page scripts below.
const FRAME_GAPS = `
  let last = performance.now();
  let maxGap = 0;
  let running = true;
  const frame = () => {
    const now = performance.now();
    maxGap = Math.max(maxGap, now - last);
    last = now;
    if (running) requestAnimationFrame(frame);
  };
`;

// Runs in the page: performs `action` (or waits for a change made outside when it is null), and
// reports the longest gap between animation frames from just before it until two frames after the
// lists have been drawn, and the time from the action to the end of the first frame after that.
const MEASURE = `
  const [selector, limitMs] = arguments;
  const finish = arguments[arguments.length - 1];
  const lists = ['open', 'done', 'tabs'].map((id) => document.getElementById(id));
  ${FRAME_GAPS}
  let t0 = 0;
  let changed = 0;
  const observer = new MutationObserver(() => {
    if (changed) return;
    changed = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => {
      const drawn = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
        running = false;
        finish({ blocked: Math.max(maxGap, performance.now() - last), drawn: drawn - t0, ok: true });
      }, 0)));
    }, 0));
  });
  const timeout = setTimeout(() => {
    if (changed) return;
    running = false;
    observer.disconnect();
    finish({ ok: false, why: 'the lists did not change' });
  }, limitMs);
  // The first match in view below the header (scrolled down, the user clicks what they see), or
  // the first match.
  const find = (sel) => {
    const all = [...document.querySelectorAll(sel)];
    const head = document.querySelector('header').getBoundingClientRect().bottom;
    return all.find((el) => { const r = el.getBoundingClientRect(); return r.height > 0 && r.top >= head && r.bottom <= window.innerHeight; }) ?? all[0];
  };
  requestAnimationFrame(() => requestAnimationFrame(() => {
    // A change far from the view may only resize a list's room (its style).
    for (const list of lists) observer.observe(list, { childList: true, subtree: true, attributes: true, attributeFilter: ['style'] });
    last = performance.now();
    maxGap = 0;
    requestAnimationFrame(frame);
    t0 = performance.now();
    if (selector) {
      const target = find(selector);
      if (!target) { clearTimeout(timeout); running = false; finish({ ok: false, why: 'no ' + selector }); return; }
      target.click();
    }
  }));
`;

// Scrolls to the end as a quick wheel does, and reports the longest gap between frames meanwhile
// and the most card elements that existed at once.
const SCROLL = scrollToEndScript({
  limitMs: 300000,
  setup: `${FRAME_GAPS}
  requestAnimationFrame(frame);`,
  report: `(running = false, { cards, most, reached: drawn.open + drawn.done, ms: performance.now() - t0, blocked: maxGap, y: window.scrollY })`,
});

// Cards are taken in view (see MEASURE): at the top the open list's, at the end the done list's,
// whose tick reopens.
const ACTIONS = [
  { name: 'tab choice', selector: '#tabs .tab:not(.active)' },
  { name: 'colour click', selector: '.task .swatch' },
  { name: 'card expansion', selector: '.task .title' },
  { name: 'card item switch', selector: '#showList input[data-key="people"]',
    before: "document.getElementById('btnSettings').click()", after: "document.getElementById('btnClose').click()" },
  { name: 'tick', selector: '.task .swatch input[type=checkbox]', changesFolder: true },
  { name: 'poll that finds a change', selector: null, changesFolder: true },
];

// The PSS and the private memory (what the process alone holds, which other WebKit processes on
// the machine do not share out) of the program's web processes, in KiB: /proc of every process
// under the program.
function webMemory(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const comm = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
      const ppid = Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), { ppid, comm });
    } catch { /* gone meanwhile */ }
  }
  const under = (p) => { for (let q = p; q > 1; q = parents.get(q)?.ppid ?? 0) if (q === pid) return true; return false; };
  const kib = { pss: 0, priv: 0, anon: 0 };
  const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
  for (const [p, { comm }] of parents) {
    if (p === pid || !comm.startsWith('WebKitWebProces') || !under(p)) continue;
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      kib.pss += field(text, 'Pss');
      kib.priv += field(text, 'Private_Clean') + field(text, 'Private_Dirty');
      kib.anon += anonymousDirty(fs.readFileSync(`/proc/${p}/smaps`, 'utf8'));
    } catch { /* gone meanwhile */ }
  }
  return kib;
}

// The private dirty memory of the anonymous mappings, the heap and the stacks, in KiB: what the
// engine counts as its own footprint (its memory-pressure checks read the same), which no other
// process on the machine shares out or takes back. A library's pages count as private whenever
// no other process maps them at that moment, so the private figure moves with the other WebKit
// processes running.
function anonymousDirty(smaps) {
  let anonymous = false;
  let kib = 0;
  for (const line of smaps.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) anonymous = head[1] === '' || head[1] === '[heap]' || head[1].startsWith('[stack');
    else if (anonymous && line.startsWith('Private_Dirty:')) kib += Number(line.split(/\s+/)[1]);
  }
  return kib;
}

// The median of a few samples a second apart, taken once the web view has rested `restMs` since
// `since` (15 s by default: its collector runs when the page is idle).
async function settledMemory(pid, restMs = 15_000, since = Date.now()) {
  const samples = [];
  await sleep(Math.max(0, since + restMs - Date.now()));
  for (let i = 0; i < 5; i += 1) {
    await sleep(1000);
    samples.push(webMemory(pid));
  }
  const mid = (key) => median(samples.map((m) => m[key]));
  return { pss: mid('pss'), priv: mid('priv'), anon: mid('anon') };
}
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

// Overdue, so that it stands first in the open list: a card is made for it at the top, and
// scrolled down the room above the view grows by it.
function writeNewTask(folder, n) {
  const name = `task_20261231235959_bench_new_${n}.md`;
  const text = `---\nfrom: "鈴木"\nto: "${ME}"\ntitle: "新しい依頼 ${n}"\ndue: "2000-01-01"\nref: ""\n` +
    `status: open\ncreated: "2026-12-31T23:59:${String(n % 60).padStart(2, '0')}+09:00"\n---\n\n\n`;
  fs.writeFileSync(path.join(folder, 'inbox', name), text);
}

async function main() {
  const folder = path.join(tmp, `folder-${SIZE}`);
  fs.rmSync(folder, { recursive: true, force: true });
  const made = spawnSync('/usr/bin/python3', [path.join(here, 'idle_cost_measure.py'), '--make-folder',
    folder, String(SIZE)], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`could not write the folder: ${made.stderr}`);

  const notificationServer = path.join(buildDir, 'bin', 'fake-notification-server');
  if (!fs.existsSync(notificationServer)) throw new Error(`${notificationServer} not found; build the tests`);
  const copy = new ProgramCopy('bench', path.join(tmp, 'copy'), { binary: automationBinary(), notificationServer });
  try {
    await copy.startDesk();
    await copy.start();
    await copy.driver.manage().setTimeouts({ script: 400_000 });
    // The empty program, as the idle cost's 0-task run has it: an empty folder, polled for 30 s.
    const emptyFolder = path.join(tmp, 'folder-0');
    fs.rmSync(emptyFolder, { recursive: true, force: true });
    for (const sub of ['inbox', 'archive']) fs.mkdirSync(path.join(emptyFolder, sub), { recursive: true });
    await copy.script(`
      localStorage.setItem('jorvel.roots', JSON.stringify([{ name: 'empty', path: arguments[0] }]));
      localStorage.setItem('jorvel.me', JSON.stringify(arguments[1]));
      location.reload();`, emptyFolder, ME);
    await sleep(30_000);
    const empty = await settledMemory(copy.pid);
    log(`web process with an empty folder: PSS ${mib(empty.pss)}, private ${mib(empty.priv)}, anonymous ${mib(empty.anon)}`);
    await copy.script(`
      localStorage.setItem('jorvel.roots', JSON.stringify([{ name: 'bench', path: arguments[0] }]));
      localStorage.setItem('jorvel.me', JSON.stringify(arguments[1]));
      localStorage.setItem('jorvel.show', JSON.stringify({ people: true, due: true, ref: true, note: false }));
      localStorage.setItem('jorvel.showDone', 'true');
      localStorage.setItem('jorvel.active', JSON.stringify('all'));
      location.reload();`, folder, ME);
    const started = Date.now();
    // The page creates the cards near the view only: the list is there when its tasks are loaded
    // and its first cards drawn.
    await waitFor(() => copy.script(`return typeof jorvelHost === 'object' && tasks.length === arguments[0] &&
      document.querySelector('#open .task') !== null`, SIZE),
    300_000, `the page to draw ${SIZE} tasks`);
    log(`${SIZE} tasks drawn ${((Date.now() - started) / 1000).toFixed(1)} s after the reload`);
    const types = await copy.script(`return typeof PerformanceObserver === 'function' &&
      PerformanceObserver.supportedEntryTypes ? PerformanceObserver.supportedEntryTypes.join(', ') : 'none'`);
    log(`PerformanceObserver entry types in this web view: ${types}`);
    await sleep(POLL_MS + 1000);

    // Runs each action REPS times; the blocked and drawn times of each.
    let added = 0;
    const measure = async (actions, where) => {
      const rows = [];
      for (const action of actions) {
        const blocked = [];
        const drawn = [];
        for (let rep = 0; rep < REPS; rep += 1) {
          let result;
          if (action.selector === null) {
            const pending = copy.driver.executeAsyncScript(MEASURE, null, 3 * POLL_MS);
            await sleep(200);
            writeNewTask(folder, added += 1);
            result = await pending;
          } else {
            if (action.before) await copy.script(action.before);
            result = await copy.driver.executeAsyncScript(MEASURE, action.selector, 30_000);
            if (action.after) await copy.script(action.after);
          }
          if (!result.ok) throw new Error(`${action.name}${where}: ${result.why}`);
          blocked.push(result.blocked);
          if (action.selector !== null) drawn.push(result.drawn);
          // A change to the folder is drawn again by the next poll (the list's order changes): let
          // it pass before the next measurement.
          await sleep(action.changesFolder ? POLL_MS + 1500 : 500);
        }
        rows.push({ name: action.name, blocked, drawn });
        log(`${action.name}${where}: blocked ${blocked.map((x) => x.toFixed(0)).join(', ')} ms` +
          (drawn.length ? `; drawn after ${drawn.map((x) => x.toFixed(0)).join(', ')} ms` : ''));
      }
      console.log(`${'action'.padEnd(26)}${'blocked median'.padStart(15)}${'max'.padStart(8)}${'drawn median'.padStart(14)}`);
      let ok = true;
      for (const row of rows) {
        const m = median(row.blocked);
        ok = ok && m <= GOAL_MS;
        console.log(`${row.name.padEnd(26)}${m.toFixed(0).padStart(15)}${Math.max(...row.blocked).toFixed(0).padStart(8)}` +
          `${(row.drawn.length ? median(row.drawn).toFixed(0) : '-').padStart(14)}`);
      }
      console.log(`redraw goal${where}: ${ok ? 'within' : 'OVER'} ${GOAL_MS} ms`);
    };

    console.log(`\nredraw at ${SIZE} tasks in the real web view (${REPS} each; ms; goal: blocked <= ${GOAL_MS})`);
    await measure(ACTIONS, '');

    // Scrolled to the end, every card of the lists has been made on the way: the same actions there.
    const scrolled = await copy.driver.executeAsyncScript(SCROLL);
    console.log(`\nscrolling to the end (${(scrolled.y / 1000).toFixed(0)}k px, ${scrolled.reached} cards within reach): ` +
      `${(scrolled.ms / 1000).toFixed(1)} s, longest frame gap ${scrolled.blocked.toFixed(0)} ms; ` +
      `${scrolled.cards} card elements at the end, at most ${scrolled.most} on the way`);
    // Taken 15 s after the scroll and again after a minute of rest, where the goal applies: what
    // the engine gives back at rest (its collector, its memory checks) has been given back by then.
    const scrolledAt = Date.now();
    const ratios = (m) => `PSS ${mib(m.pss)} vs ${mib(empty.pss)} (${(m.pss / empty.pss).toFixed(2)}x), ` +
      `private ${mib(m.priv)} vs ${mib(empty.priv)} (${(m.priv / empty.priv).toFixed(2)}x), ` +
      `anonymous ${mib(m.anon)} vs ${mib(empty.anon)} (${(m.anon / empty.anon).toFixed(2)}x)`;
    const justAfter = await settledMemory(copy.pid, 15_000, scrolledAt);
    console.log(`web process 15 s after scrolling through everything, against an empty folder: ${ratios(justAfter)}`);
    const rested = await settledMemory(copy.pid, 60_000, scrolledAt);
    const within = rested.pss <= 2 * empty.pss && rested.priv <= 2 * empty.priv;
    console.log(`web process after a minute of rest (goal <= 2x): ${ratios(rested)}: ${within ? 'within' : 'OVER'} 2x`);
    console.log(`redraw scrolled to the end (${REPS} each; ms)`);
    await measure(ACTIONS, ' (scrolled to the end)');
  } finally {
    await copy.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
