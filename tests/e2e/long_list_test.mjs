// A long list in the real window (WebKitGTK, automation build, driven through WebDriver): scrolled
// to the end as a quick wheel does, only the cards in and near the view exist, every card of the
// lists having been made on the way; and a poll that adds a request above the view keeps the card
// the user looks at where it was. WebKit has no scroll anchoring of its own, so the page's is the
// only one here (Chromium's would hide its absence from the page tests).
//
// Run by tests/e2e/run.sh, which gives the display and the window manager; the copy brings its
// own D-Bus session, notification server and panel watcher (program_copy.mjs).

import fs from 'node:fs';
import path from 'node:path';

import { ProgramCopy, automationBinary, runSteps, check, log, repoRoot, scrollToEndScript, waitFor } from './program_copy.mjs';

const POLL_MS = 5_000;
const SIZE = 1_500;
const ME = '佐藤';
// The window shows about 480 pixels of list; cards are made within 600 pixels of it and released
// beyond 1,200: some dozens at once, never the whole list.
const MOST_CARDS = 80;

const tmp = process.env.E2E_TMP ?? fs.mkdtempSync('/tmp/jorvel-e2e-long-list-');
const buildDir = process.env.JORVEL_BUILD_DIR ?? path.join(repoRoot, 'build');
const folder = path.join(tmp, 'long');

function taskText({ title, from, to, due, status, created, body }) {
  return ['---', `from: "${from}"`, `to: "${to}"`, `title: "${title}"`, `due: "${due}"`, 'ref: ""',
    `status: ${status}`, `created: "${created}"`, '---', '', body, ''].join('\n');
}

// SIZE tasks, a third open with due dates spread over a year, some with a note of two lines so
// that the cards are not all of one height.
function writeFolder() {
  for (const sub of ['inbox', 'archive']) fs.mkdirSync(path.join(folder, sub), { recursive: true });
  for (let i = 0; i < SIZE; i += 1) {
    const open = i % 3 === 0;
    const n = String(i).padStart(5, '0');
    const due = new Date(Date.UTC(2027, 0, 1) + (i % 365) * 86_400_000).toISOString().slice(0, 10);
    fs.writeFileSync(path.join(folder, open ? 'inbox' : 'archive', `task_${n}.md`), taskText({
      title: `依頼${n}`, from: '鈴木', to: ME, due, status: open ? 'open' : 'done',
      created: `2026-10-01T00:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}+09:00`,
      body: i % 7 === 0 ? 'メモ\n二行目' : '',
    }));
  }
}

// Reports the most cards that existed at once on the way to the end, and how many exist there.
const SCROLL_TO_END = scrollToEndScript({
  limitMs: 90000,
  report: `{ most, cards, reached: drawn.open + drawn.done, all: drawn.openList.length + drawn.doneList.length,
    y: window.scrollY,
    lastMade: [...document.querySelectorAll('#done .task')].at(-1)?.dataset.key ?? null,
    lastKey: drawn.doneList.length ? drawn.doneList[drawn.doneList.length - 1].root + '|' + drawn.doneList[drawn.doneList.length - 1].file : null }`,
});

// The first card in view below the header, and its distance from the top of the window.
const FIRST_IN_VIEW = `
  const head = document.querySelector('header').getBoundingClientRect().bottom;
  const el = [...document.querySelectorAll('.task')].find((e) => e.getBoundingClientRect().bottom > head);
  return el ? { key: el.dataset.key, top: el.getBoundingClientRect().top, y: window.scrollY } : null;
`;

const steps = [];
const step = (name, body) => steps.push({ name, body });
let copy = null;

step('scrolled_to_the_end_only_the_cards_near_the_view_exist', async () => {
  writeFolder();
  const notificationServer = path.join(buildDir, 'bin', 'fake-notification-server');
  check(fs.existsSync(notificationServer), `${notificationServer} not found; build the tests`);
  copy = new ProgramCopy('long', path.join(tmp, 'copy'), { binary: automationBinary(), notificationServer });
  await copy.startDesk();
  await copy.start();
  await copy.driver.manage().setTimeouts({ script: 120_000 });
  await copy.script(`
    localStorage.setItem('jorvel.roots', JSON.stringify([{ name: 'long', path: arguments[0] }]));
    localStorage.setItem('jorvel.me', JSON.stringify(arguments[1]));
    localStorage.setItem('jorvel.showDone', 'true');
    localStorage.setItem('jorvel.active', JSON.stringify('all'));
    location.reload();`, folder, ME);
  await waitFor(() => copy.script(`return typeof jorvelHost === 'object' && tasks.length === arguments[0] &&
    document.querySelector('#open .task') !== null`, SIZE), 60_000, `the page to draw ${SIZE} tasks`);

  const end = await copy.driver.executeAsyncScript(SCROLL_TO_END);
  log(`at the end (${end.y} px): ${end.cards} cards exist, at most ${end.most} on the way; ${end.reached} of ${end.all} within reach`);
  check(end.reached === end.all && end.all === SIZE, `${end.reached} of ${end.all} cards within reach at the end`);
  check(end.lastMade !== null && end.lastMade === end.lastKey, `the last card made is ${end.lastMade}, not the list's last ${end.lastKey}`);
  check(end.most <= MOST_CARDS, `${end.most} cards existed at once while scrolling (at most ${MOST_CARDS})`);
  check(end.cards <= MOST_CARDS, `${end.cards} cards exist at the end (at most ${MOST_CARDS})`);
});

step('a_poll_adding_a_request_above_the_view_keeps_the_card_under_it_in_place', async () => {
  // Part way down the done list, far below where the new request will stand.
  await copy.script('window.scrollTo(0, document.documentElement.scrollHeight / 2)');
  await waitFor(() => copy.script('return document.querySelectorAll(".task").length > 0'), 5_000, 'cards in view');
  const before = await copy.script(FIRST_IN_VIEW);
  check(before !== null, 'no card in view');
  const name = 'task_00000a.md';
  fs.writeFileSync(path.join(folder, 'inbox', name), taskText({
    title: '新しい依頼', from: '鈴木', to: ME, due: '2020-01-01', status: 'open',
    created: '2026-12-01T00:00:00+09:00', body: '',
  }));
  await waitFor(() => copy.script('return drawn.openList.length > 0 && drawn.openList[0].title === "新しい依頼"'),
    2 * POLL_MS, 'the poll to draw the new request first');
  const after = await copy.script(`const el = document.querySelector('.task[data-key="' + CSS.escape(arguments[0]) + '"]');
    return el ? { top: el.getBoundingClientRect().top, y: window.scrollY } : null;`, before.key);
  log(`the card under the view: ${before.top} px at ${before.y} before, ${after?.top} px at ${after?.y} after`);
  check(after !== null, `the card ${before.key} is no longer made`);
  check(Math.abs(after.top - before.top) < 1, `the card moved from ${before.top} to ${after.top} px`);
  check(after.y > before.y, `the view did not follow the card down (${before.y} -> ${after.y})`);
});

const failed = await runSteps(steps, () => (copy ? [copy] : []));
process.exit(failed ? 1 : 0);
