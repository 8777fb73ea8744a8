// Shared helpers of the page tests: one headless Chromium per test file, a fresh context per
// test, the page served from src/index.html at a fixed origin, and a `jorvelHost` bridge that
// forwards every call to a real dispatch-stdio process working on temporary storage folders.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '../..');
export const INDEX_HTML = process.env.JORVEL_INDEX_HTML || path.join(REPO, 'src/index.html');
export const DISPATCH_STDIO = process.env.DISPATCH_STDIO || path.join(REPO, 'build/bin/dispatch-stdio');
export const ORIGIN = 'http://jorvel.test';
export const PAGE_URL = `${ORIGIN}/index.html`;

// 08:00 on 21 November 2026 in Tokyo: the UTC calendar still says 20 November.
export const TOKYO_MORNING = new Date('2026-11-20T23:00:00Z');

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic',
];

export async function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---------------------------------------------------------------------------------------------
// Storage folders on disk

const tempDirs = new Set();

export function makeTempDir(prefix = 'jorvel-page-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.add(dir);
  return dir;
}

export function removeTempDirs() {
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
  tempDirs.clear();
}

function quote(value) {
  return `"${String(value ?? '').replaceAll('\\', '\\\\').replaceAll('"', '\\"')}"`;
}

// The text of a task file as the store writes it.
export function taskFileText(t) {
  return ['---', `from: ${quote(t.from)}`, `to: ${quote(t.to)}`, `title: ${quote(t.title)}`,
    `due: ${quote(t.due)}`, `ref: ${quote(t.ref)}`, `status: ${t.status || 'open'}`,
    `created: ${quote(t.created)}`, '---', '', `${(t.body ?? '').trim()}`, ''].join('\n');
}

// Writes one task file into root/inbox (open) or root/archive (done) and returns its `file`.
export function writeTask(root, t) {
  const sub = t.sub ?? (t.status === 'done' ? 'archive' : 'inbox');
  const name = t.name ?? `task_${(t.created || '20261101T000000').replace(/\D/g, '').slice(0, 14)}_${t.title || 'task'}.md`;
  fs.mkdirSync(path.join(root, sub), { recursive: true });
  fs.writeFileSync(path.join(root, sub, name), taskFileText(t));
  return `${sub}/${name}`;
}

export function writeMembers(root, members) {
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, 'members.json'), typeof members === 'string' ? members : JSON.stringify(members));
}

export function readFile(root, rel) {
  return fs.readFileSync(path.join(root, rel), 'utf8');
}

export function listDir(root, sub) {
  try { return fs.readdirSync(path.join(root, sub)).sort(); } catch { return []; }
}

// A folder with its task files and members; returns {path, name}.
export function makeFolder({ name, tasks = [], members } = {}) {
  const dir = makeTempDir();
  const root = name ? path.join(dir, name) : dir;
  fs.mkdirSync(root, { recursive: true });
  const files = tasks.map((t) => writeTask(root, t));
  if (members) writeMembers(root, members);
  return { path: root, name: path.basename(root), files };
}

// ---------------------------------------------------------------------------------------------
// The dispatcher process

class Dispatcher {
  constructor(env) {
    if (!fs.existsSync(DISPATCH_STDIO)) {
      throw new Error(`${DISPATCH_STDIO} is missing: build the dispatch-stdio target or set DISPATCH_STDIO`);
    }
    this.waiting = [];
    this.proc = spawn(DISPATCH_STDIO, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = false;
    this.proc.on('exit', () => {
      this.exited = true;
      for (const w of this.waiting.splice(0)) w({ err: 'dispatch-stdio exited' });
    });
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const w = this.waiting.shift();
      if (w) w(JSON.parse(line));
    });
  }

  call(cmd, args) {
    if (this.exited) return Promise.resolve({ err: 'dispatch-stdio exited' });
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.proc.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
    });
  }

  async close() {
    if (this.exited) return;
    this.proc.stdin.end();
    const done = new Promise((r) => this.proc.once('exit', r));
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 2000);
    await done;
    clearTimeout(t);
  }
}

// ---------------------------------------------------------------------------------------------
// One page under test

// The program's own bridge script runs in the page over this stand-in for WebKitGTK's message
// channel, which answers as the shell does (gtk_bridge.cpp): with the reply's JSON text, or, for
// a repeated read that carries "have", with [number, text], or the number alone while the text
// is the one of reply "have". The page thus meets the same shared, frozen reply values as in the
// program.
export const BRIDGE_SCRIPT = path.join(REPO, 'host/src/gtk/gtk_bridge.js');

function channelInit() {
  const replies = new Map();
  let last = 0;
  const postMessage = (message) => {
    const { cmd, args, have } = JSON.parse(message);
    return window.__jorvelInvoke(cmd, args).then((r) => {
      if (Object.prototype.hasOwnProperty.call(r, 'err')) throw new Error(r.err);
      const text = JSON.stringify(r.ok === undefined ? null : r.ok);
      if (have === undefined) return text;
      const call = `${cmd}\n${JSON.stringify(args)}`;
      const held = replies.get(call);
      if (have !== 0 && held && held.number === have && held.text === text) return have;
      last += 1;
      replies.set(call, { number: last, text });
      return [last, text];
    });
  };
  window.webkit = { messageHandlers: { jorvel: { postMessage } } };
}

// document.hidden and visibilityState follow window.__jorvelHidden, so a test can "hide the window".
function visibilityInit() {
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => window.__jorvelHidden === true });
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true, get: () => (window.__jorvelHidden === true ? 'hidden' : 'visible'),
  });
}

/**
 * Opens the page in a fresh context.
 * options:
 *   bridge      true (default): jorvelHost present; false: demo mode
 *   roots       [{name, path}] stored as jorvel.roots (omit to leave the key absent)
 *   me          own name stored as jorvel.me; default "自分"; null leaves the key absent
 *   storage     more local-storage entries: key → raw text (strings) or a value stored as JSON
 *   time        the page clock (paused; advance with h.tick / h.advance); default TOKYO_MORNING
 *   timezoneId  default "Asia/Tokyo"
 *   colorScheme "light" (default) or "dark"
 *   env         extra environment of dispatch-stdio (DISPATCH_PICK_FOLDER, ...)
 *   goto        false to set everything up without loading the page
 */
export async function openPage(browser, options = {}) {
  const {
    bridge = true, roots, me = '自分', storage = {}, time = TOKYO_MORNING,
    timezoneId = 'Asia/Tokyo', colorScheme = 'light', env = {}, goto = true,
  } = options;
  const context = await browser.newContext({
    viewport: { width: 320, height: 480 }, timezoneId, colorScheme, locale: 'ja-JP',
  });
  const page = await context.newPage();
  const notifyLog = path.join(makeTempDir('jorvel-notify-'), 'notify.log');
  const h = {
    page, context, notifyLog,
    calls: [], errors: [], pending: 0,
    holds: new Map(),
    override: null,
    dispatcher: null,
  };
  page.on('pageerror', (e) => h.errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') h.errors.push(m.text()); });

  await context.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/index.html') {
      await route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: fs.readFileSync(INDEX_HTML) });
    } else if (url.pathname === '/blank.html') {
      await route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: '<!doctype html><title>blank</title>' });
    } else {
      await route.fulfill({ status: 404, body: '' });
    }
  });
  // Nothing else may be fetched: the page is self-contained.
  h.foreignRequests = [];
  await context.route((url) => !url.href.startsWith(ORIGIN), (route) => {
    h.foreignRequests.push(route.request().url());
    return route.abort();
  });

  await page.addInitScript(visibilityInit);
  if (bridge) {
    h.dispatcher = new Dispatcher({ DISPATCH_NOTIFY_LOG: notifyLog, ...env });
    await page.exposeFunction('__jorvelInvoke', (name, args) => forward(h, name, args));
    await page.addInitScript(channelInit);
    await page.addInitScript({ path: BRIDGE_SCRIPT });
  }

  await page.clock.install({ time: time.getTime() - 1000 });
  await page.clock.pauseAt(time.getTime());

  // Local storage is filled from a blank page of the same origin before the page itself loads.
  await page.goto(`${ORIGIN}/blank.html`);
  const entries = {};
  if (roots !== undefined) entries['jorvel.roots'] = JSON.stringify(roots);
  if (me !== null) entries['jorvel.me'] = JSON.stringify(me);
  for (const [k, v] of Object.entries(storage)) entries[k] = typeof v === 'string' ? v : JSON.stringify(v);
  await page.evaluate((e) => { localStorage.clear(); for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v); }, entries);

  Object.assign(h, helpers(h));
  if (goto) await h.load();
  return h;
}

async function forward(h, name, args) {
  h.calls.push({ name, args });
  const hold = h.holds.get(name);
  if (hold) {
    hold.count += 1;
    hold.arrivedResolve();
    await hold.released;
  }
  h.pending += 1;
  try {
    const o = h.override && h.override(name, args);
    if (o) return o;
    return await h.dispatcher.call(name, args);
  } finally {
    h.pending -= 1;
  }
}

function helpers(h) {
  const { page } = h;
  return {
    async load() {
      await page.goto(PAGE_URL);
      await h.settle();
    },
    // Waits until every bridge call that is not held has been answered and the page made no new one.
    async settle() {
      let stable = 0;
      let last = -1;
      for (let i = 0; i < 400; i += 1) {
        await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
        if (h.pending === 0 && h.calls.length === last) {
          stable += 1;
          if (stable >= 3) return;
        } else {
          stable = 0;
        }
        last = h.calls.length;
        await sleep(h.pending > 0 ? 10 : 2);
      }
      throw new Error(`page did not settle (${h.pending} calls pending)`);
    },
    // Advances the page clock, firing its timers, and waits for what they started.
    async advance(ms) {
      await page.clock.runFor(ms);
      await h.settle();
    },
    // One poll tick.
    async tick() { await h.advance(5000); },
    // Holds every later call of `name` until release(); held calls do not count for settle().
    hold(name) {
      let arrivedResolve;
      let release;
      const hold = {
        count: 0,
        arrived: new Promise((r) => { arrivedResolve = r; }),
        released: new Promise((r) => { release = r; }),
      };
      hold.arrivedResolve = arrivedResolve;
      hold.release = async () => { h.holds.delete(name); release(); await h.settle(); };
      h.holds.set(name, hold);
      return hold;
    },
    callsOf(name) { return h.calls.filter((c) => c.name === name); },
    notifications() {
      if (!fs.existsSync(h.notifyLog)) return [];
      return fs.readFileSync(h.notifyLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    async status() {
      return page.evaluate(() => {
        const el = document.getElementById('status');
        const shown = !!el && el.offsetParent !== null && getComputedStyle(el).display !== 'none' && el.getBoundingClientRect().height > 0;
        return shown ? el.textContent : '';
      });
    },
    async storageValue(key) { return page.evaluate((k) => localStorage.getItem(k), key); },
    async storageJson(key) { return page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key); },
    // The drawn cards of a list ("open" or "done"), in screen order.
    async cards(list = 'open') {
      return page.$$eval(`#${list} .task`, (els) => els.map((el) => ({
        key: el.dataset.key,
        title: el.querySelector('.title')?.textContent ?? '',
        due: el.querySelector('.due')?.textContent ?? '',
        over: el.querySelector('.due')?.classList.contains('over') ?? false,
        classes: [...el.classList],
        color: getComputedStyle(el).getPropertyValue('--c').trim(),
        checked: el.querySelector('input[type=checkbox]')?.checked ?? null,
        src: el.querySelector('.src')?.textContent ?? null,
      })));
    },
    async titles(list = 'open') { return (await h.cards(list)).map((c) => c.title); },
    async tabs() {
      return page.$$eval('#tabs .tab', (els) => els.map((el) => ({ key: el.dataset.key, label: el.textContent, active: el.classList.contains('active') })));
    },
    card(title, list = 'open') {
      return page.locator(`#${list} .task`).filter({ has: page.locator('.title', { hasText: title }) });
    },
    async visible(selector) { return page.locator(selector).isVisible(); },
    async dispose() {
      await h.context.close().catch(() => {});
      if (h.dispatcher) await h.dispatcher.close();
    },
  };
}


// Registers the hooks of one test file: one browser for the file, the pages of each test closed
// after it (and checked for uncaught script errors), temporary folders removed at the end.
export function useBrowser({ before, after, afterEach }) {
  let browser;
  const opened = [];
  before(async () => { browser = await launchBrowser(); });
  afterEach(async () => {
    const pages = opened.splice(0);
    const errors = pages.flatMap((h) => h.errors.filter((e) => !e.startsWith('Failed to load resource')));
    for (const h of pages) await h.dispose();
    if (errors.length) throw new Error(`uncaught page errors:\n${errors.join('\n')}`);
  });
  after(async () => { await browser?.close(); removeTempDirs(); });
  return async (options) => {
    const h = await openPage(browser, options);
    opened.push(h);
    return h;
  };
}
