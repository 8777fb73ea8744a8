// One copy of the program as a user at their own desk runs it, driven through WebDriver: its own
// home and XDG folders (so its own local storage and autostart entry), its own private D-Bus
// session with its own notification server and panel watcher, and its own WebKitWebDriver, which
// starts the automation build of the program through automation_launcher.sh.
//
// Every wait polls a condition with a time limit; nothing sleeps to let things settle.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Builder, By } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const TITLE = 'ジョルベルハブ';
// The name the automation build gives WebKitWebDriver's session (the package name).
const BROWSER_NAME = 'jorvel-hub';
const PYTHON = '/usr/bin/python3'; // Debian's, which has python3-gi for the watcher
export const START_LIMIT = 60_000; // a cold WebKit start on a loaded CI machine can take a while

export class Failure extends Error {}

export function check(condition, message) {
  if (!condition) throw new Failure(message);
}

// Runs the steps in order, printing "PASS name (s)", "FAIL name" or "SKIP name" for each as
// tests/e2e/run.sh counts them. After a failure the later steps of the same scenario are skipped,
// since they build on it; a step marked `independent` runs whatever came before. `copies()` gives
// the program copies whose standard error a failure shows. Stops every copy at the end and
// resolves to whether any step failed.
export async function runSteps(steps, copies) {
  let failed = false;
  let scenarioFailed = false;
  try {
    for (const { name, body, independent } of steps) {
      if (scenarioFailed && !independent) {
        console.log(`SKIP ${name}`);
        continue;
      }
      const started = Date.now();
      try {
        await body();
        console.log(`PASS ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
      } catch (error) {
        failed = true;
        if (!independent) scenarioFailed = true;
        console.log(`FAIL ${name}`);
        console.log(error instanceof Failure ? `  ${error.message}` : error);
        for (const copy of copies()) {
          if (copy.stderr()) console.log(`  ${copy.name}'s standard error:\n${copy.stderr()}`);
        }
      }
    }
  } finally {
    for (const copy of copies()) await copy.stop();
  }
  return failed;
}

export function log(message) {
  const time = new Date().toISOString().slice(11, 19);
  console.log(`  ${time} ${message}`);
}

// Polls `condition` (sync or async) until it gives a truthy value, and returns that value. A
// condition that throws is retried until the limit, and its last error is reported then.
export async function waitFor(condition, limitMs, what) {
  const deadline = Date.now() + limitMs;
  let lastError;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
      lastError = undefined;
    } catch (error) {
      if (error instanceof Failure) throw error;
      lastError = error;
    }
    if (Date.now() > deadline) {
      const cause = lastError ? ` (last error: ${lastError.message})` : '';
      throw new Failure(`timed out after ${limitMs / 1000} s waiting for ${what}${cause}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  return { status: result.status, stdout: result.stdout ?? '', stderr: result.stderr ?? '' };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts a helper process and waits until `ready(outputSoFar)` holds for its standard output.
async function startHelper(command, args, env, logFile, ready, what) {
  const out = fs.openSync(logFile, 'a');
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', out] });
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
    fs.appendFileSync(logFile, chunk);
  });
  let exited = null;
  child.on('exit', (code, signal) => {
    exited = { code, signal };
  });
  await waitFor(() => {
    check(exited === null, `${what} ended early (${JSON.stringify(exited)}); see ${logFile}`);
    return ready(output);
  }, 20_000, what);
  fs.closeSync(out);
  return { child, output: () => output, exited: () => exited };
}

async function stopHelper(helper) {
  if (!helper || helper.exited() !== null) return;
  helper.child.kill('SIGTERM');
  await waitFor(() => helper.exited() !== null, 10_000, `${helper.child.spawnfile} to end`).catch(
    () => helper.child.kill('SIGKILL'),
  );
}

// The program built for these tests: configured with JORVEL_AUTOMATION=ON in a build folder of
// its own, so that the shipped build (JORVEL_BUILD_DIR) never accepts automation.
export function automationBinary() {
  if (process.env.JORVEL_AUTOMATION_BIN) return process.env.JORVEL_AUTOMATION_BIN;
  const mainBuild = process.env.JORVEL_BUILD_DIR ?? path.join(repoRoot, 'build');
  const dir = path.join(mainBuild, 'e2e-automation');
  const logFile = path.join(process.env.E2E_TMP ?? dir, 'automation-build.log');
  fs.mkdirSync(path.dirname(logFile), { recursive: true });
  const steps = [
    ['cmake', ['-S', repoRoot, '-B', dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
      '-DJORVEL_AUTOMATION=ON', '-DJORVEL_BUILD_TESTS=OFF', '-DJORVEL_BUILD_BENCH=OFF',
      '-DJORVEL_WERROR=ON']],
    ['cmake', ['--build', dir, '--target', 'jorvel-hub']],
  ];
  log(`building the automation build in ${dir}`);
  for (const [command, args] of steps) {
    const result = run(command, args);
    fs.appendFileSync(logFile, result.stdout + result.stderr);
    check(result.status === 0, `${command} ${args.join(' ')} failed; see ${logFile}`);
  }
  return path.join(dir, 'bin', 'jorvel-hub');
}

// A script for executeAsyncScript: scrolls the page down one screen every other frame, as a quick
// wheel does, until the end of the page stays put with every card of the lists within reach (the
// page reaches further as the end comes near the view), or for `limitMs`. `setup` runs first;
// `report` is the expression it finishes with, over `cards` (card elements now), `most` (the most
// at once on the way) and `t0` (when it began).
export function scrollToEndScript({ limitMs, setup = '', report }) {
  return `
  const finish = arguments[arguments.length - 1];
  ${setup}
  const t0 = performance.now();
  let most = 0;
  let still = 0;
  const step = () => {
    const cards = document.querySelectorAll('.task').length;
    most = Math.max(most, cards);
    const all = drawn.openList.length + drawn.doneList.length;
    const atEnd = window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1;
    still = atEnd && drawn.open + drawn.done === all ? still + 1 : 0;
    if (still >= 10 || performance.now() - t0 > ${limitMs}) {
      finish(${report});
      return;
    }
    window.scrollBy(0, window.innerHeight);
    requestAnimationFrame(() => requestAnimationFrame(step));
  };
  step();
`;
}

export class ProgramCopy {
  // name: a label for messages and files; dir: a folder of its own.
  constructor(name, dir, { binary, notificationServer }) {
    this.name = name;
    this.dir = dir;
    this.binary = binary;
    this.notificationServer = notificationServer;
    this.notifyLog = path.join(dir, 'notifications.log');
    this.sniRecord = path.join(dir, 'sni-items');
    this.pidFile = path.join(dir, 'program.pid');
    this.statusFile = path.join(dir, 'program.status');
    this.stderrFile = path.join(dir, 'program.stderr');
    this.driver = null;
    this.helpers = [];
  }

  // --- the desk: bus, notification server, panel watcher, WebDriver server -----------------

  async startDesk() {
    const folders = {};
    for (const sub of ['home', 'config', 'data', 'cache', 'runtime']) {
      folders[sub] = path.join(this.dir, sub);
      fs.mkdirSync(folders[sub], { recursive: true, mode: 0o700 });
    }
    fs.writeFileSync(this.notifyLog, '');
    fs.writeFileSync(this.sniRecord, '');
    const base = { ...process.env };
    delete base.DBUS_SESSION_BUS_PID;
    const bus = await startHelper(
      'dbus-daemon',
      ['--session', '--nofork', '--nopidfile', `--address=unix:path=${path.join(this.dir, 'bus')}`,
        '--print-address=1'],
      base, path.join(this.dir, 'dbus.log'), (out) => out.includes('\n'), `${this.name}'s D-Bus`);
    this.helpers.push(bus);
    this.busAddress = bus.output().split('\n')[0].trim();
    this.env = {
      ...base,
      HOME: folders.home,
      XDG_CONFIG_HOME: folders.config,
      XDG_DATA_HOME: folders.data,
      XDG_CACHE_HOME: folders.cache,
      XDG_RUNTIME_DIR: folders.runtime,
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      NO_AT_BRIDGE: '1',
      JORVEL_E2E_APP: this.binary,
      JORVEL_E2E_PID_FILE: this.pidFile,
      JORVEL_E2E_STATUS_FILE: this.statusFile,
      JORVEL_E2E_STDERR: this.stderrFile,
    };
    this.helpers.push(await startHelper(
      this.notificationServer, ['--log', this.notifyLog], this.env,
      path.join(this.dir, 'notification-server.log'), (out) => out.includes('ready'),
      `${this.name}'s notification server`));
    const watcher = await startHelper(
      PYTHON, [path.join(here, 'fake_sni_watcher.py'), this.sniRecord], this.env,
      path.join(this.dir, 'watcher.log'), () => this.nameHasOwner('org.kde.StatusNotifierWatcher'),
      `${this.name}'s StatusNotifierWatcher`);
    this.helpers.push(watcher);
    this.port = await freePort();
    this.helpers.push(await startHelper(
      'WebKitWebDriver', [`--port=${this.port}`, '--host=127.0.0.1'], this.env,
      path.join(this.dir, 'webdriver.log'), () => this.driverReady(), `${this.name}'s WebKitWebDriver`));
  }

  async driverReady() {
    try {
      const reply = await fetch(`http://127.0.0.1:${this.port}/status`);
      return (await reply.json()).value?.ready === true;
    } catch {
      return false;
    }
  }

  gdbus(args) {
    return run('gdbus', ['call', '--address', this.busAddress, ...args], { env: this.env });
  }

  nameHasOwner(name) {
    const result = this.gdbus(['--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name]);
    return result.status === 0 && result.stdout.includes('true');
  }

  // --- the program ---------------------------------------------------------------------------

  // Starts the program through a new WebDriver session and waits until its page has loaded.
  async start() {
    fs.rmSync(this.pidFile, { force: true });
    fs.rmSync(this.statusFile, { force: true });
    this.driver = null;
    const session = new Builder()
      .usingServer(`http://127.0.0.1:${this.port}`)
      .withCapabilities({
        browserName: BROWSER_NAME,
        'webkitgtk:browserOptions': {
          binary: path.join(here, 'automation_launcher.sh'),
          args: ['--automation'],
        },
      })
      .build();
    try {
      this.driver = await session;
    } finally {
      // Known even when no session came of it, so that stop() can end the program.
      if (fs.existsSync(this.pidFile)) this.pid = Number(fs.readFileSync(this.pidFile, 'utf8'));
    }
    this.pid = Number(await waitFor(() => fs.existsSync(this.pidFile) &&
      fs.readFileSync(this.pidFile, 'utf8').trim(), 10_000, `${this.name}'s process id`));
    await waitFor(() => this.script(
      'return document.readyState === "complete" && typeof window.jorvelHost === "object"'),
    START_LIMIT, `${this.name}'s page to load with the bridge`);
    // The program's one window; a dialog it opens later may carry the same title.
    this.windowId = await waitFor(() => {
      const found = run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(this.pid), '--name',
        `^${TITLE}$`]).stdout.split(/\s+/).filter(Boolean).map(Number);
      return found.length === 1 && found[0];
    }, 10_000, `${this.name}'s window`);
    return this.driver;
  }

  alive() {
    try {
      process.kill(this.pid, 0);
      return true;
    } catch {
      return false;
    }
  }

  stderr() {
    return fs.existsSync(this.stderrFile) ? fs.readFileSync(this.stderrFile, 'utf8') : '';
  }

  exitStatus() {
    if (!fs.existsSync(this.statusFile)) return null;
    const text = fs.readFileSync(this.statusFile, 'utf8').trim();
    return text === '' ? null : Number(text);
  }

  async waitExit(limitMs = 20_000) {
    return waitFor(() => this.exitStatus() !== null && { status: this.exitStatus() }, limitMs,
      `${this.name} to end`).then((r) => r.status);
  }

  // Ends the WebDriver session; the program closes its window and ends with it. A session whose
  // program has already ended is only forgotten.
  async endSession() {
    if (!this.driver) return;
    const driver = this.driver;
    this.driver = null;
    await driver.quit().catch(() => {});
  }

  async stop() {
    await this.endSession();
    if (this.pid && this.alive()) {
      try {
        process.kill(this.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    for (const helper of this.helpers.reverse()) await stopHelper(helper);
    this.helpers = [];
  }

  script(source, ...args) {
    return this.driver.executeScript(source, ...args);
  }

  $(css) {
    return this.driver.findElement(By.css(css));
  }

  $$(css) {
    return this.driver.findElements(By.css(css));
  }

  async hasClass(css, className) {
    return this.script(`const e = document.querySelector(arguments[0]);
      return !!e && e.classList.contains(arguments[1]);`, css, className);
  }

  // Sets an input's value as the user's edit would, with its input and change events.
  async setValue(css, value) {
    await this.script(`const e = document.querySelector(arguments[0]);
      e.value = arguments[1];
      e.dispatchEvent(new Event('input', { bubbles: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));`, css, value);
  }

  // --- notifications -------------------------------------------------------------------------

  notifications() {
    return fs.readFileSync(this.notifyLog, 'utf8').split('\n').filter(Boolean)
      .map((line) => JSON.parse(line));
  }

  async waitNotification(count, limitMs, what) {
    return waitFor(() => {
      const all = this.notifications();
      return all.length >= count && all;
    }, limitMs, `${this.name}'s notification server to receive ${what}`);
  }

  // --- the window (X11) ----------------------------------------------------------------------

  windows({ visibleOnly = false } = {}) {
    const args = ['search', '--all', '--pid', String(this.pid)];
    if (visibleOnly) args.splice(1, 0, '--onlyvisible');
    return run('xdotool', args).stdout.split(/\s+/).filter(Boolean).map(Number);
  }

  windowShown() {
    return this.windows({ visibleOnly: true }).includes(this.windowId);
  }

  async waitWindow({ visible, limitMs = 15_000 }) {
    await waitFor(() => {
      check(this.alive(), `${this.name} ended:\n${this.stderr()}`);
      return this.windowShown() === visible;
    }, limitMs, `${this.name}'s window to be ${visible ? 'shown' : 'hidden'}`);
    return this.windowId;
  }

  hasFocus() {
    return run('xdotool', ['getactivewindow']).stdout.trim() === String(this.windowId);
  }

  // Gives the window the focus through the window manager, then presses `keys` in it.
  async pressKeys(windowId, keys) {
    run('xdotool', ['windowactivate', '--sync', String(windowId)]);
    await waitFor(() => run('xdotool', ['getactivewindow']).stdout.trim() === String(windowId),
      5_000, `${this.name}'s window to take the focus`);
    run('xdotool', ['key', '--clearmodifiers', keys]);
  }

  screenshot(file) {
    const { windowId } = this;
    check(this.windowShown(), `${this.name} has no visible window to photograph`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const result = run('import', ['-window', String(windowId), file]);
    check(result.status === 0, `import failed: ${result.stderr}`);
  }

  // Answers the native folder picker the program opened: focus it, type the path, confirm.
  async answerFolderPicker(folder) {
    const dialog = await waitFor(
      () => this.windows({ visibleOnly: true }).find((id) => id !== this.windowId),
      15_000, `${this.name}'s folder picker`);
    await this.pressKeys(dialog, 'ctrl+l');
    run('xdotool', ['type', '--delay', '20', folder]);
    run('xdotool', ['key', 'Return']);
    await waitFor(() => !this.windows({ visibleOnly: true }).includes(dialog), 10_000,
      `${this.name}'s folder picker to close`);
  }

  // --- the tray icon, as a panel reaches it over D-Bus ---------------------------------------

  trayItem() {
    const line = fs.readFileSync(this.sniRecord, 'utf8').split('\n')
      .map((l) => l.split(' ')).find((f) => f.length === 3 && f[0] === String(this.pid));
    check(line, `${this.name} registered no tray icon`);
    return { name: line[1], path: line[2] };
  }

  trayCall(objectPath, method, ...args) {
    const { name } = this.trayItem();
    // "--" keeps an argument such as -1 from reading as an option.
    const result = this.gdbus(['--dest', name, '--object-path', objectPath, '--method', method,
      '--', ...args]);
    check(result.status === 0, `${method} failed: ${result.stderr}`);
    return result.stdout;
  }

  // A left click on the icon.
  activateTray() {
    this.trayCall(this.trayItem().path, 'org.kde.StatusNotifierItem.Activate', '0', '0');
  }

  chooseTrayMenuItem(label) {
    const menuPath = this.trayCall(this.trayItem().path, 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem', 'Menu').match(/objectpath '([^']+)'/)?.[1];
    check(menuPath, `${this.name}'s tray icon has no menu`);
    const layout = this.trayCall(menuPath, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
    const ids = [...layout.matchAll(/\((\d+), \{([^}]*)\}/g)]
      .filter(([, , props]) => props.includes(`'label': <'${label}'>`)).map(([, id]) => id);
    check(ids.length === 1, `the tray menu has no single item ${label}: ${layout}`);
    this.trayCall(menuPath, 'com.canonical.dbusmenu.Event', ids[0], "'clicked'", '<0>', '0');
  }
}
