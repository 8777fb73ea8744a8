// Two copies of the program on two desks share one storage folder, and their users hand a request
// to each other through it: first start, creating, completing, reopening, a hand-written and a
// hostile task file, hiding the window, the tray icon, quitting and starting again. Each copy runs
// in its real WebKitGTK window, driven through WebDriver.
//
// Run by tests/e2e/run.sh, which gives the display and the window manager; each copy brings its
// own D-Bus session, notification server and panel watcher (program_copy.mjs). Prints PASS or
// FAIL per step; a step after a failed one is skipped (SKIP). A last, separate case checks that
// the shipped build refuses a WebDriver session. Screenshots of both windows after the request
// arrives and after it is completed: $JORVEL_BUILD_DIR/e2e-screenshots/step{2,3}-{A,B}.png.

import fs from 'node:fs';
import path from 'node:path';

import {
  Failure, ProgramCopy, automationBinary, runSteps, check, log, repoRoot, run, waitFor,
} from './program_copy.mjs';

const POLL_MS = 5_000;
// A change made on one desk shows on the other at its next poll; the second poll period is
// headroom for a loaded CI machine, not part of the promise.
const ONE_POLL_LIMIT = 2 * POLL_MS;
const NEW_TITLE = '新しい依頼が届きました';
const DONE_TITLE = '依頼が完了しました';

const tmp = process.env.E2E_TMP ?? fs.mkdtempSync('/tmp/jorvel-e2e-two-copies-');
const buildDir = process.env.JORVEL_BUILD_DIR ?? path.join(repoRoot, 'build');
const shotDir = path.join(buildDir, 'e2e-screenshots');
// The storage folder stands alone in its parent, so the picker's completion cannot change the
// typed path.
const folder = path.join(tmp, 'synced', 'shared');

const people = {
  A: { name: '佐藤', yomi: 'さとう' },
  B: { name: '鈴木', yomi: 'すずき' },
};
const request = {
  title: '見積書のレビュー',
  due: tomorrowUtc(),
  ref: 'https://example.com/quote?id=42',
  color: '#4f7bf2',
  note: '金額の桁を確認',
};

function tomorrowUtc() {
  return new Date(Date.now() + 86_400_000).toISOString().slice(0, 10);
}

function taskFiles(sub) {
  const dir = path.join(folder, sub);
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.md')).sort() : [];
}

// The front-matter values of a task file as the program writes them (quoted, one per line).
function frontMatter(file) {
  const text = fs.readFileSync(path.join(folder, file), 'utf8');
  const block = text.split('\n---')[0];
  const values = {};
  for (const line of block.split('\n').slice(1)) {
    const m = line.match(/^(\w+): (.*)$/);
    if (m) values[m[1]] = m[2].startsWith('"') ? JSON.parse(m[2]) : m[2];
  }
  return values;
}

// The cards of a list ("open" or "done") as the user sees them.
function cards(copy, list) {
  return copy.script(`return [...document.querySelectorAll('#' + arguments[0] + ' .task')].map((c) => ({
      key: c.dataset.key,
      title: c.querySelector('.title')?.textContent ?? '',
      due: c.querySelector('.due')?.textContent ?? '',
      people: c.querySelector('.people')?.textContent ?? '',
      color: getComputedStyle(c).getPropertyValue('--c').trim(),
      ticked: c.querySelector('input[type=checkbox]')?.checked ?? null,
      links: [...c.querySelectorAll('a')].map((a) => ({ href: a.getAttribute('href'), text: a.textContent })),
      markup: c.querySelectorAll('img, script, b, iframe, svg').length,
    }))`, list);
}

async function findCard(copy, list, title) {
  return (await cards(copy, list)).find((c) => c.title === title);
}

async function waitCard(copy, list, title, limitMs) {
  const started = Date.now();
  const card = await waitFor(() => findCard(copy, list, title), limitMs,
    `${copy.name} to list "${title}" under ${list}`);
  return { card, elapsed: Date.now() - started };
}

async function waitNoCard(copy, list, title, limitMs) {
  await waitFor(async () => !(await findCard(copy, list, title)), limitMs,
    `${copy.name} to drop "${title}" from ${list}`);
}

async function clickCardBox(copy, list, title) {
  const boxes = await copy.$$(`#${list} .task input[type=checkbox]`);
  for (const box of boxes) {
    const cardTitle = await copy.driver.executeScript(
      'return arguments[0].closest(".task").querySelector(".title").textContent', box);
    if (cardTitle === title) {
      await box.click();
      return;
    }
  }
  throw new Failure(`${copy.name} shows no checkbox for "${title}" under ${list}`);
}

// Gives the notification server a moment to log a notification that should not come. A wrong
// notification is sent in the same load that redraws the list, so by the time the lists show
// the change, only its delivery over D-Bus is outstanding.
async function expectNoNewNotifications(copy, before) {
  const deadline = Date.now() + 1_500;
  while (Date.now() < deadline) {
    const now = copy.notifications();
    check(now.length === before.length,
      `${copy.name} was notified unexpectedly: ${JSON.stringify(now.slice(before.length))}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function firstStart(copy, person, { theme } = {}) {
  await waitFor(() => copy.hasClass('#welcome', 'open'), 15_000, `${copy.name}'s first-run sheet`);
  await (await copy.$('#welcomeName')).sendKeys(person.name);
  await (await copy.$('#welcomeYomi')).sendKeys(person.yomi);
  await (await copy.$('#welcomeOk')).click();
  await waitFor(async () => !(await copy.hasClass('#welcome', 'open')), 10_000,
    `${copy.name}'s first-run sheet to close`);
  check(await copy.script('return localStorage.getItem("jorvel.me")') === JSON.stringify(person.name),
    `${copy.name} did not store its own name`);

  await (await copy.$('#btnSettings')).click();
  await waitFor(() => copy.hasClass('#settings', 'open'), 5_000, `${copy.name}'s settings sheet`);
  await (await copy.$('#btnAddRoot')).click();
  await copy.answerFolderPicker(folder);
  await waitFor(async () => (JSON.parse(await copy.script('return localStorage.getItem("jorvel.roots")')) ?? [])
    .some((r) => r.path === folder && r.name === 'shared'), 10_000, `${copy.name} to register the folder`);
  if (theme) {
    await (await copy.$(`#themeSeg button[data-value="${theme}"]`)).click();
    check(await copy.script('return document.documentElement.dataset.theme') === theme,
      `${copy.name} did not apply the ${theme} theme`);
  }

  // The own entry in the folder's member list, from the member pane.
  await (await copy.$('#settingsTabs button[data-pane="members"]')).click();
  await waitFor(async () => (await (await copy.$('#meName')).getAttribute('value')) === person.name,
    5_000, `${copy.name}'s member pane to show the own name`);
  const yomi = await copy.$('#meYomi');
  await yomi.clear();
  await yomi.sendKeys(person.yomi);
  await (await copy.$('#btnSaveMe')).click();
  await waitFor(() => {
    const file = path.join(folder, 'members.json');
    return fs.existsSync(file) &&
      JSON.parse(fs.readFileSync(file, 'utf8')).some((m) => m.name === person.name);
  }, 10_000, `${copy.name}'s entry in members.json`);
  await (await copy.$('#btnClose')).click();
  await waitFor(async () => !(await copy.hasClass('#settings', 'open')), 5_000,
    `${copy.name}'s settings sheet to close`);
}

const steps = [];
const step = (name, body) => steps.push({ name, body });
const copies = {};
const shared = {}; // what the steps learn about the request's file

step('first_start_names_both_users_and_adds_the_shared_folder', async () => {
  fs.mkdirSync(folder, { recursive: true });
  const binary = automationBinary();
  const notificationServer = path.join(buildDir, 'bin', 'fake-notification-server');
  check(fs.existsSync(notificationServer), `${notificationServer} not found; build the tests`);
  for (const label of ['A', 'B']) {
    copies[label] = new ProgramCopy(label, path.join(tmp, `copy-${label}`), { binary, notificationServer });
    await copies[label].startDesk();
    await copies[label].start();
    log(`${label} started (pid ${copies[label].pid})`);
  }
  const { A, B } = copies;
  // Side by side, so each window can be photographed whole.
  for (const [copy, x] of [[A, 0], [B, 420]]) {
    const id = await copy.waitWindow({ visible: true });
    run('xdotool', ['windowmove', '--sync', String(id), String(x), '0']);
  }
  await firstStart(A, people.A, { theme: 'dark' });
  await firstStart(B, people.B);

  const members = JSON.parse(fs.readFileSync(path.join(folder, 'members.json'), 'utf8'));
  check(JSON.stringify(members) === JSON.stringify([
    { name: people.A.name, yomi: people.A.yomi, icon: '' },
    { name: people.B.name, yomi: people.B.yomi, icon: '' },
  ]), `members.json holds ${JSON.stringify(members)}`);
  for (const copy of [A, B]) {
    const tabs = await copy.script('return [...document.querySelectorAll("#tabs .tab")].map((t) => t.textContent)');
    check(JSON.stringify(tabs) === JSON.stringify(['すべて', 'shared']), `${copy.name}'s tabs: ${tabs}`);
    check(copy.notifications().length === 0, `${copy.name} was notified at first start`);
    // Each desk has its own start-at-login entry.
    const entry = path.join(copy.dir, 'config', 'autostart', 'com.vimbrel.jorvel-hub.desktop');
    check(fs.existsSync(entry) && /^Exec=.*jorvel-hub"? --minimized$/m.test(fs.readFileSync(entry, 'utf8')),
      `${copy.name} has no start-at-login entry at ${entry}`);
  }
});

step('a_request_from_A_reaches_B_with_a_notification', async () => {
  const { A, B } = copies;
  await (await A.$('#btnNew')).click();
  await waitFor(() => A.hasClass('#formNew', 'open'), 5_000, "A's new-request form");
  await waitFor(async () => (await (await A.$('#fFrom')).getAttribute('value')) === people.A.name,
    5_000, 'the sender to be prefilled with the own name');
  // The addressee from the suggestion list, found by reading.
  const to = await A.$('#fTo');
  await to.sendKeys(people.B.yomi.slice(0, 2));
  await waitFor(async () => (await A.script(
    'return [...document.querySelectorAll("#sugTo.open .item")].map((e) => e.dataset.name).join() === arguments[0]',
    people.B.name)), 5_000, 'the suggestion of B, found by reading');
  await to.sendKeys('\uE015', '\uE007'); // ArrowDown, Enter
  check((await to.getAttribute('value')) === people.B.name, `the addressee reads ${await to.getAttribute('value')}`);
  await (await A.$('#fTitle')).sendKeys(request.title);
  // The date field's typed form follows the locale; the value is what the page reads.
  await A.setValue('#fDue', request.due);
  await (await A.$('#fRef')).sendKeys(request.ref);
  await (await A.$('#fNote')).sendKeys(request.note);
  await (await A.$(`#fColor [data-color="${request.color}"]`)).click();
  await (await A.$('#formNew button[type=submit]')).click();

  const sent = Date.now();
  shared.savedAt = sent;
  const { card: mine } = await waitCard(A, 'open', request.title, 5_000);
  check(mine.color === request.color, `A's card colour is ${mine.color}`);
  check(!(await A.hasClass('#formNew', 'open')), 'the form stayed open after saving');

  const { card: theirs } = await waitCard(B, 'open', request.title, ONE_POLL_LIMIT);
  log(`B listed the request ${((Date.now() - sent) / 1000).toFixed(1)} s after A saved it`);
  check(theirs.due === `🗓 まもなく・${request.due}`, `B's due chip reads ${theirs.due}`);
  check(theirs.people.includes(people.A.name) && theirs.people.includes(people.B.name),
    `B's people row reads ${theirs.people}`);
  check(theirs.links.length === 1 && theirs.links[0].href === request.ref &&
    theirs.links[0].text === `📎 ${request.ref}`, `B's link is ${JSON.stringify(theirs.links)}`);
  check(theirs.color === '#f6b94c', `B's card colour is ${theirs.color} (colours are per device)`);

  const notes = await B.waitNotification(1, ONE_POLL_LIMIT, NEW_TITLE);
  check(JSON.stringify(notes) === JSON.stringify([
    { title: NEW_TITLE, body: `${people.A.name} から：${request.title}` },
  ]), `B's notifications: ${JSON.stringify(notes)}`);
  check(A.notifications().length === 0, 'A was notified of its own request');

  const files = taskFiles('inbox');
  check(files.length === 1, `inbox holds ${files}`);
  shared.file = files[0];
  const stored = frontMatter(`inbox/${files[0]}`);
  check(stored.from === people.A.name && stored.to === people.B.name && stored.title === request.title &&
    stored.due === request.due && stored.ref === request.ref && stored.status === 'open',
    `the task file holds ${JSON.stringify(stored)}`);
  check(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d$/.test(stored.created),
    `created is ${stored.created}`);
  shared.created = stored.created;
  A.screenshot(path.join(shotDir, 'step2-A.png'));
  B.screenshot(path.join(shotDir, 'step2-B.png'));
});

step('B_completes_it_and_A_is_told', async () => {
  const { A, B } = copies;
  // A announces a completion only of a request that one of its polls saw open: a request made
  // and completed between two of A's polls is never announced. So B's user takes longer than
  // one poll period (the page keeps its poll state to itself, so time is the only witness).
  const seenOpenAt = shared.savedAt + POLL_MS + 2_000;
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, seenOpenAt - Date.now())));
  const bBefore = B.notifications();
  await clickCardBox(B, 'open', request.title);
  const { card } = await waitCard(B, 'done', request.title, 5_000);
  check(card.ticked === true, "B's done card is not ticked");
  await waitNoCard(B, 'open', request.title, 5_000);

  check(JSON.stringify(taskFiles('inbox')) === '[]', `inbox still holds ${taskFiles('inbox')}`);
  check(JSON.stringify(taskFiles('archive')) === JSON.stringify([shared.file]),
    `archive holds ${taskFiles('archive')}`);
  const stored = frontMatter(`archive/${shared.file}`);
  check(stored.status === 'done', `the archived status is ${stored.status}`);
  check(stored.created === shared.created, `created changed to ${stored.created}`);

  const { elapsed } = await waitCard(A, 'done', request.title, ONE_POLL_LIMIT);
  log(`A listed it as done within ${(elapsed / 1000).toFixed(1)} s`);
  await waitNoCard(A, 'open', request.title, 1_000);
  const notes = await A.waitNotification(1, ONE_POLL_LIMIT, DONE_TITLE);
  check(JSON.stringify(notes) === JSON.stringify([
    { title: DONE_TITLE, body: `${people.B.name} が完了：${request.title}` },
  ]), `A's notifications: ${JSON.stringify(notes)}`);
  await expectNoNewNotifications(B, bBefore);
  A.screenshot(path.join(shotDir, 'step3-A.png'));
  B.screenshot(path.join(shotDir, 'step3-B.png'));
});

step('B_reopens_it_and_nobody_is_notified', async () => {
  const { A, B } = copies;
  const before = { A: A.notifications(), B: B.notifications() };
  await clickCardBox(B, 'done', request.title);
  const { card } = await waitCard(B, 'open', request.title, 5_000);
  check(card.ticked === false, "B's reopened card is still ticked");
  await waitCard(A, 'open', request.title, ONE_POLL_LIMIT);
  await waitNoCard(A, 'done', request.title, 1_000);
  check(JSON.stringify(taskFiles('inbox')) === JSON.stringify([shared.file]), `inbox holds ${taskFiles('inbox')}`);
  const stored = frontMatter(`inbox/${shared.file}`);
  check(stored.status === 'open' && stored.created === shared.created,
    `the reopened file holds ${JSON.stringify(stored)}`);
  // A redrew from the load whose comparison would have notified.
  await expectNoNewNotifications(A, before.A);
  await expectNoNewNotifications(B, before.B);
});

const handWritten = {
  file: 'hand-written.md',
  title: '手書きの依頼',
  text: () => `---\nfrom: ${people.B.name}\nto: "${people.A.name}"\ntitle: 手書きの依頼\nstatus: open\n---\n\n一行目\n二行目\n`,
};
const hostile = {
  file: 'hostile.md',
  from: '<img src=x onerror="window.__pwned=\'from\'">',
  title: '<script>window.__pwned="title"</script><b>太字</b>',
  ref: 'javascript:window.__pwned=\'ref\'',
  body: '<img src=x onerror="window.__pwned=\'body\'"><iframe src="javascript:parent.__pwned=1"></iframe>',
};

step('hand_written_and_hostile_files_show_as_text_and_run_nothing', async () => {
  const { A, B } = copies;
  const before = { A: A.notifications(), B: B.notifications() };
  const q = (s) => `"${s.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
  fs.writeFileSync(path.join(folder, 'inbox', handWritten.file), handWritten.text());
  fs.writeFileSync(path.join(folder, 'inbox', hostile.file),
    `---\nfrom: ${q(hostile.from)}\nto: ${q(people.A.name)}\ntitle: ${q(hostile.title)}\n` +
    `ref: ${q(hostile.ref)}\nstatus: open\n---\n\n${hostile.body}\n`);

  for (const copy of [A, B]) {
    await waitCard(copy, 'open', handWritten.title, ONE_POLL_LIMIT);
    const { card } = await waitCard(copy, 'open', hostile.title, ONE_POLL_LIMIT);
    check(card.markup === 0, `${copy.name}'s hostile card holds ${card.markup} elements from the file`);
    check(card.people.includes(hostile.from), `${copy.name}'s people row reads ${card.people}`);
    const note = await copy.script(`return [...document.querySelectorAll('#open .task')]
      .find((c) => c.querySelector('.title').textContent === arguments[0])
      ?.querySelector('.note')?.textContent`, hostile.title);
    check(note === hostile.body, `${copy.name}'s note reads ${note}`);
    check(await copy.script('return window.__pwned === undefined'), `${copy.name} ran script from the file`);
  }

  // The hostile reference is shown, and clicking it runs nothing and leaves the page where it is,
  // whether the page offers it as a link or as text.
  const { card } = await waitCard(A, 'open', hostile.title, 1_000);
  check(card.links.every((l) => !/^[\s\u0000-\u001f]*javascript:/i.test(l.href ?? '')),
    `A offers the hostile reference as a live link: ${JSON.stringify(card.links)}`);
  const url = await A.script('return location.href');
  const shown = await A.script(`const c = [...document.querySelectorAll('#open .task')]
      .find((t) => t.querySelector('.title').textContent === arguments[0]);
    return [...c.querySelectorAll('.extra *')].find((e) => e.textContent === arguments[1]) ?? null`,
  hostile.title, `📎 ${hostile.ref}`);
  check(shown, 'A does not show the hostile reference');
  await shown.click();
  await A.waitWindow({ visible: true });
  check(await A.script('return window.__pwned === undefined'), 'the javascript: reference ran in the page');
  check(await A.script('return location.href') === url, 'the javascript: reference navigated the page');
  check((await A.driver.getAllWindowHandles()).length === 1, 'the javascript: reference opened a window');

  const notes = await A.waitNotification(before.A.length + 2, ONE_POLL_LIMIT, 'both new requests');
  const added = notes.slice(before.A.length).map((n) => JSON.stringify(n)).sort();
  const expected = [
    { title: NEW_TITLE, body: `${people.B.name} から：${handWritten.title}` },
    { title: NEW_TITLE, body: `${hostile.from} から：${hostile.title}` },
  ].map((n) => JSON.stringify(n)).sort();
  check(JSON.stringify(added) === JSON.stringify(expected), `A's new notifications: ${added}`);
  await expectNoNewNotifications(B, before.B);
});

step('a_hidden_window_stops_polling_and_the_tray_brings_it_back', async () => {
  const { A, B } = copies;
  const window = await A.waitWindow({ visible: true });
  await A.pressKeys(window, 'ctrl+w');
  await A.waitWindow({ visible: false });
  check(A.alive(), 'closing the window ended A');
  check(await A.script('return document.hidden') === true, "A's page does not know it is hidden");

  // B sends a request to A while A's window is hidden.
  const title = '隠れている間の依頼';
  const before = A.notifications();
  await (await B.$('#btnNew')).click();
  await waitFor(() => B.hasClass('#formNew', 'open'), 5_000, "B's new-request form");
  await (await B.$('#fTo')).sendKeys(people.A.name); // typed whole, not taken from the list
  await (await B.$('#fTitle')).sendKeys(title);
  await (await B.$('#formNew button[type=submit]')).click();
  await waitCard(B, 'open', title, 5_000);

  // Two whole poll periods with the window hidden: A neither lists it nor notifies.
  const hiddenUntil = Date.now() + 2 * POLL_MS + 1_000;
  while (Date.now() < hiddenUntil) {
    check(!(await findCard(A, 'open', title)), 'A polled while its window was hidden');
    check(A.notifications().length === before.length, 'A notified while its window was hidden');
    await new Promise((resolve) => setTimeout(resolve, 250));
  }

  A.activateTray();
  await A.waitWindow({ visible: true });
  await waitFor(() => A.hasFocus(), 5_000, "A's window to take the focus from the tray click");
  const { elapsed } = await waitCard(A, 'open', title, ONE_POLL_LIMIT);
  log(`A listed it ${(elapsed / 1000).toFixed(1)} s after the tray showed the window`);
  const notes = await A.waitNotification(before.length + 1, ONE_POLL_LIMIT, NEW_TITLE);
  check(JSON.stringify(notes.slice(before.length)) === JSON.stringify([
    { title: NEW_TITLE, body: `${people.B.name} から：${title}` },
  ]), `A's new notifications: ${JSON.stringify(notes.slice(before.length))}`);

  // The window manager's close hides it too; 表示 in the tray menu shows it.
  await A.pressKeys(await A.waitWindow({ visible: true }), 'alt+F4');
  await A.waitWindow({ visible: false });
  check(A.alive(), "the window manager's close ended A");
  // B's window has the focus meanwhile, so that 表示 has to bring A's to the front.
  run('xdotool', ['windowactivate', '--sync', String(B.windowId)]);
  A.chooseTrayMenuItem('表示');
  await A.waitWindow({ visible: true });
  await waitFor(() => A.hasFocus(), 5_000, "A's window to take the focus from 表示");
  check(await A.script('return document.hidden') === false, "A's page still thinks it is hidden");
});

step('quit_ends_A_with_status_0_and_a_restart_keeps_its_settings', async () => {
  const { A } = copies;
  A.chooseTrayMenuItem('終了');
  const status = await A.waitExit();
  check(status === 0, `A ended with status ${status}`);
  await A.endSession();

  await A.start();
  await waitFor(async () => (await A.$$('#tabs .tab')).length === 2, 15_000, "A's tabs after the restart");
  check(!(await A.hasClass('#welcome', 'open')), 'the first-run sheet opened again');
  check(await A.script('return localStorage.getItem("jorvel.me")') === JSON.stringify(people.A.name),
    'A forgot its own name');
  check(await A.script('return document.documentElement.dataset.theme') === 'dark', 'A forgot its theme');
  const roots = JSON.parse(await A.script('return localStorage.getItem("jorvel.roots")'));
  check(JSON.stringify(roots) === JSON.stringify([{ name: 'shared', path: folder }]),
    `A's folders after the restart: ${JSON.stringify(roots)}`);
  await waitCard(A, 'open', request.title, 10_000);
  check(!(await A.hasClass('#welcome', 'open')), 'the first-run sheet opened again');
});

step('ending_the_sessions_ends_both_programs_cleanly', async () => {
  for (const copy of [copies.A, copies.B]) {
    await copy.endSession();
    const status = await copy.waitExit();
    check(status === 0, `${copy.name} ended with status ${status} when its session ended`);
  }
});

// Stands on its own: runs even when the scenario failed.
const separate = [];
separate.push({
  name: 'the_shipped_build_refuses_webdriver',
  body: async () => {
    const binary = process.env.JORVEL_BIN ?? path.join(buildDir, 'bin', 'jorvel-hub');
    const notificationServer = path.join(buildDir, 'bin', 'fake-notification-server');
    const copy = new ProgramCopy('shipped', path.join(tmp, 'copy-shipped'), { binary, notificationServer });
    copies.shipped = copy;
    await copy.startDesk();
    let refused = null;
    try {
      await copy.start();
    } catch (error) {
      refused = error;
    }
    check(refused && refused.name === 'SessionNotCreatedError',
      `a WebDriver session on ${binary} ${refused ? `failed otherwise: ${refused.message}` : 'was created'}`);
    await copy.stop();
  },
});

const failed = await runSteps(
  [...steps, ...separate.map((c) => ({ ...c, independent: true }))],
  () => Object.values(copies).filter((copy) => copy instanceof ProgramCopy),
);
process.exit(failed ? 1 : 0);
