// A double click on a request's box in the real window (WebKitGTK, automation build), with real
// pointer events from the X server (xdotool): the first click completes the request, its reply
// redraws the list at once and the next request moves up under the pointer; the second click must
// not complete it, nor change its colour.
//
// Run by tests/e2e/run.sh, which gives the display and the window manager; the copy brings its
// own D-Bus session, notification server and panel watcher (program_copy.mjs).

import fs from 'node:fs';
import path from 'node:path';

import { ProgramCopy, automationBinary, runSteps, check, log, repoRoot, run, waitFor } from './program_copy.mjs';

// Gaps between the two clicks, within GTK's double-click time (400 ms by default).
const GAPS_MS = [80, 250, 390];
const TITLES = ['A', 'B', 'C', 'D'];
const PAGE_LIMIT = 20_000;

const tmp = process.env.E2E_TMP ?? fs.mkdtempSync('/tmp/jorvel-e2e-double-click-');
const buildDir = process.env.JORVEL_BUILD_DIR ?? path.join(repoRoot, 'build');
const folder = path.join(tmp, 'team');

// Four open requests of one shape, listed A to D by due date: B takes A's place when A leaves.
function writeFolder() {
  fs.rmSync(folder, { recursive: true, force: true });
  for (const sub of ['inbox', 'archive']) fs.mkdirSync(path.join(folder, sub), { recursive: true });
  TITLES.forEach((title, i) => {
    fs.writeFileSync(path.join(folder, 'inbox', `task_${title}.md`), ['---', 'from: "鈴木"', 'to: "佐藤"',
      `title: "${title}"`, `due: "2027-01-0${i + 1}"`, 'ref: ""', 'status: open',
      `created: "2026-11-02T09:30:0${i}+09:00"`, '---', '', '', ''].join('\n'));
  });
}

const steps = [];
const step = (name, body, independent = false) => steps.push({ name, body, independent });
let copy = null;

step('the_program_shows_four_open_requests', async () => {
  writeFolder();
  const notificationServer = path.join(buildDir, 'bin', 'fake-notification-server');
  check(fs.existsSync(notificationServer), `${notificationServer} not found; build the tests`);
  copy = new ProgramCopy('double-click', path.join(tmp, 'copy'), { binary: automationBinary(), notificationServer });
  await copy.startDesk();
  await copy.start();
  await copy.script(`
    localStorage.setItem('jorvel.roots', JSON.stringify([{ name: 'team', path: arguments[0] }]));
    localStorage.setItem('jorvel.me', JSON.stringify('佐藤'));
    location.reload();`, folder);
  await waitFor(() => copy.script('return document.querySelectorAll("#open .task").length === 4'), PAGE_LIMIT, 'four cards');
});

// Each gap starts again from four open requests, whatever the one before left.
for (const gap of GAPS_MS) {
  step(`a_double_click_${gap}_ms_apart_completes_only_the_request_under_the_first_click`, async () => {
    writeFolder();
    await copy.script('location.reload()');
    await waitFor(() => copy.script(`return typeof jorvelHost === 'object'
      && document.querySelectorAll('#open .task').length === 4`), PAGE_LIMIT, 'four cards');
    // Counts the presses and clicks as the window gets them, before the page handles them; and
    // learns where the page's view stands in the window (below the menu bar) from a pointer move.
    await copy.script(`
      window.__seen = { presses: 0, clicks: 0, move: null };
      window.addEventListener('mousedown', () => { window.__seen.presses += 1; }, true);
      window.addEventListener('click', (e) => { if (e.detail > 0) window.__seen.clicks += 1; }, true);
      window.addEventListener('mousemove', (e) => { window.__seen.move = [e.clientX, e.clientY]; }, true);`);
    run('xdotool', ['windowactivate', '--sync', String(copy.windowId)]);
    const probe = [200, 300];
    run('xdotool', ['mousemove', '--window', String(copy.windowId), String(probe[0]), String(probe[1])]);
    const move = await waitFor(() => copy.script('return window.__seen.move'), PAGE_LIMIT, 'the pointer in the page');
    const offset = [probe[0] - move[0], probe[1] - move[1]];
    const box = await copy.script(`const r = document.querySelector('#open .task input[type=checkbox]').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
    const colours = await copy.script('return localStorage.getItem("jorvel.colors")');
    run('xdotool', ['mousemove', '--window', String(copy.windowId), String(box[0] + offset[0]), String(box[1] + offset[1]),
      'click', '--repeat', '2', '--delay', String(gap), '1']);
    await waitFor(() => copy.script('return window.__seen.clicks >= 2'), PAGE_LIMIT, 'both clicks in the page');
    // A move that a click started is queued on the folder before this listing, so it has ended by
    // the time the listing answers.
    await copy.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      jorvelHost.invoke('list_tasks', { root: arguments[0] }).then(() => done(true), () => done(false));`, folder);
    await waitFor(() => copy.script('return document.querySelectorAll("#done .task").length >= 1'), PAGE_LIMIT, 'A in the done list');
    const inbox = fs.readdirSync(path.join(folder, 'inbox')).sort();
    const archive = fs.readdirSync(path.join(folder, 'archive')).sort();
    const page = await copy.script(`return { open: [...document.querySelectorAll('#open .task .title')].map((e) => e.textContent),
      colours: localStorage.getItem('jorvel.colors'), status: document.getElementById('status').textContent };`);
    log(`${gap} ms: archive ${archive.join(', ')}; open cards ${page.open.join(', ')}; status "${page.status}"`);
    check(archive.join() === 'task_A.md', `the double click completed ${archive.join(', ')}`);
    check(inbox.join() === 'task_B.md,task_C.md,task_D.md', `open files: ${inbox.join(', ')}`);
    check(page.open.join() === 'B,C,D', `open cards: ${page.open.join(', ')}`);
    check(page.colours === colours, `a card's colour changed: ${page.colours}`);
    check(page.status === '', `the status line says "${page.status}"`);
  }, true);
}

const failed = await runSteps(steps, () => (copy ? [copy] : []));
process.exit(failed ? 1 : 0);
