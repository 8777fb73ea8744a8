// 終了 while a storage folder hangs in its reads, as a folder on a mount of a dead server does.
// The process then cannot end at once (a thread stuck in the kernel keeps it until the mount
// answers); what is left of it must not show: no window, no tray icon, and the application's name
// free on the session bus, so that a new start runs at once.
//
// The automation build is driven through WebDriver to register the folder. A preloaded shim
// (build/bin/libstuck_folder_shim.so) makes the folder hang while a hold file stands beside it,
// and stands in for the stuck thread: in the program it makes _Exit never return.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {
  ProgramCopy, automationBinary, runSteps, check, log, repoRoot, run, waitFor,
} from './program_copy.mjs';

const tmp = process.env.E2E_TMP ?? fs.mkdtempSync('/tmp/jorvel-e2e-stuck-quit-');
const buildDir = process.env.JORVEL_BUILD_DIR ?? path.join(repoRoot, 'build');
const shim = path.join(buildDir, 'bin', 'libstuck_folder_shim.so');
const APP_NAME = 'com.vimbrel.jorvel-hub';
// The page polls every 5 seconds; two periods leave headroom for a loaded machine.
const POLL_LIMIT = 10_000;
// What "at once" means for what the program does on 終了 and for a new start's window (it took
// 25.7 s when a dead copy held the name, and for ever for the window).
const QUIT_LIMIT = 5_000;
const NEW_START_LIMIT = 20_000;

const folder = path.join(tmp, 'mount', 'stuck-folder');
const hold = `${folder}.hold`;
const waiting = `${folder}.waiting`;

const copies = {};
let stuckPid = null;
let newStart = null;

const steps = [];
const step = (name, body) => steps.push({ name, body });

step('a_folder_that_hangs_holds_a_listing_of_the_running_program', async () => {
  check(fs.existsSync(shim), `${shim} not found; build the tests`);
  fs.mkdirSync(path.join(folder, 'inbox'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'inbox', 'a.md'),
    '---\nfrom: 相方\nto: 自分\ntitle: 止まる方\nstatus: open\ncreated: 2026-11-03T10:00:01+09:00\n---\n\n');
  const binary = automationBinary();
  const notificationServer = path.join(buildDir, 'bin', 'fake-notification-server');
  check(fs.existsSync(notificationServer), `${notificationServer} not found; build the tests`);
  // The desk's helpers take their environment from this process; only the program is held at
  // its end (the shim compares the program's name), and only paths under the folder hang.
  process.env.LD_PRELOAD = shim;
  process.env.JORVEL_TEST_HANG_AT_EXIT = 'jorvel-hub';
  const copy = new ProgramCopy('stuck', path.join(tmp, 'copy'), { binary, notificationServer });
  copies.stuck = copy;
  await copy.startDesk();
  delete process.env.LD_PRELOAD;
  delete process.env.JORVEL_TEST_HANG_AT_EXIT;
  await copy.start();
  stuckPid = copy.pid;
  await copy.script(
    'localStorage.setItem("jorvel.me", JSON.stringify("自分"));' +
    `localStorage.setItem("jorvel.roots", JSON.stringify([{ name: "遅", path: ${JSON.stringify(folder)} }]));` +
    'location.reload();');
  await waitFor(async () => (await copy.script('return [...document.querySelectorAll(".task")].map((e) => e.textContent).join("|")'))
    .includes('止まる方'), POLL_LIMIT, 'the folder\'s request on the page');
  copy.trayItem();
  fs.writeFileSync(hold, '');
  await waitFor(() => fs.existsSync(waiting), POLL_LIMIT, 'a listing held in the folder');
  log('a listing is held in the folder');
});

step('quit_withdraws_the_window_the_tray_icon_and_the_name', async () => {
  const copy = copies.stuck;
  const { name: trayName } = copy.trayItem();
  check(copy.windowShown(), 'the window was not showing before 終了');
  check(copy.nameHasOwner(APP_NAME), `${APP_NAME} was not held before 終了`);
  copy.chooseTrayMenuItem('終了');
  await waitFor(() => !copy.windowShown(), QUIT_LIMIT, 'the window to leave the screen');
  await waitFor(() => !copy.nameHasOwner(trayName), QUIT_LIMIT, 'the tray icon to leave the bus');
  await waitFor(() => !copy.nameHasOwner(APP_NAME), QUIT_LIMIT, `${APP_NAME} to be free`);
  // The stand-in for the stuck thread held: the process is still there, and nothing shows.
  check(copy.alive(), 'the program ended: the test did not hold it where a stuck thread would');
  check(copy.windows({ visibleOnly: true }).length === 0, 'a window of the ending program still shows');
});

step('a_new_start_shows_its_window_at_once', async () => {
  const copy = copies.stuck;
  const env = { ...copy.env };
  delete env.LD_PRELOAD;
  delete env.JORVEL_TEST_HANG_AT_EXIT;
  const started = Date.now();
  newStart = spawn(copy.binary, [], {
    env, stdio: ['ignore', 'ignore', 'pipe'], detached: true,
  });
  let stderr = '';
  newStart.stderr.on('data', (chunk) => { stderr += chunk; });
  await waitFor(() => {
    check(newStart.exitCode === null, `the new start ended (${newStart.exitCode}):\n${stderr}`);
    return run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(newStart.pid)]).stdout.trim() !== '';
  }, NEW_START_LIMIT, 'the new start\'s window');
  log(`the new start showed its window after ${((Date.now() - started) / 1000).toFixed(1)} s`);
  check(copy.alive(), 'the held program ended meanwhile');
});

// The held program answers no signal but SIGKILL (its main thread never leaves _Exit), and the
// WebDriver session's end waits for it: it goes before the copies are stopped.
function cleanup() {
  fs.rmSync(hold, { force: true });
  if (newStart && newStart.exitCode === null) {
    try { process.kill(-newStart.pid, 'SIGKILL'); } catch { /* gone */ }
  }
  if (stuckPid) {
    try { process.kill(stuckPid, 'SIGKILL'); } catch { /* gone */ }
    stuckPid = null;
  }
}

steps.push({ name: 'the_held_program_is_ended', independent: true, body: async () => cleanup() });

let failed = true;
try {
  failed = await runSteps(steps, () => Object.values(copies));
} finally {
  cleanup();
}
process.exit(failed ? 1 : 0);
