// The shell's own service commands, called from the page in the real window: the permission
// tables let the page read the program's name and version and its window's state, and refuse
// every change of the window and of start at login; the program's own commands pass without the
// tables; a page address outside the page table gets nothing.
//
// Run by tests/e2e/run.sh, which gives the display and the window manager; the program runs on a
// desk of its own (program_copy.mjs), driven through WebDriver. Prints PASS or FAIL per step; a
// step after a failed one is skipped.

import fs from 'node:fs';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';

import {
  ProgramCopy, TITLE, runSteps, automationBinary, check, repoRoot, waitFor,
} from './program_copy.mjs';

const tmp = process.env.E2E_TMP ?? fs.mkdtempSync('/tmp/jorvel-e2e-grants-');
const buildDir = process.env.JORVEL_BUILD_DIR ?? path.join(repoRoot, 'build');
const WIDTH = 320;
const HEIGHT = 480;

let copy;
const steps = [];
const step = (name, body) => steps.push({ name, body });

// One page call through the bridge, as the page makes it: {ok: reply} or {err: text}.
function invoke(name, args = {}) {
  return copy.driver.executeAsyncScript(`const [name, args, done] = arguments;
    window.jorvelHost.invoke(name, args).then((ok) => done({ ok }), (err) => done({ err: String(err) }));`,
  name, args);
}

async function expectReply(name, args, expected) {
  const answer = await invoke(name, args);
  check('ok' in answer, `${name} was rejected: ${answer.err}`);
  // WebDriver hands objects back with their keys in an order of its own.
  check(isDeepStrictEqual(answer.ok, expected),
    `${name} answered ${JSON.stringify(answer.ok)}, not ${JSON.stringify(expected)}`);
}

async function expectRefused(name, args = {}) {
  const answer = await invoke(name, args);
  check(answer.err === `${name} not allowed`,
    `${name} answered ${JSON.stringify(answer)}, not the refusal`);
}

function autostartEntries() {
  const dir = path.join(copy.dir, 'config', 'autostart');
  if (!fs.existsSync(dir)) return {};
  return Object.fromEntries(fs.readdirSync(dir).filter((f) => f.endsWith('.desktop'))
    .map((f) => [f, fs.readFileSync(path.join(dir, f), 'utf8')]));
}

step('the_program_starts_with_its_page', async () => {
  const notificationServer = path.join(buildDir, 'bin', 'fake-notification-server');
  check(fs.existsSync(notificationServer), `${notificationServer} not found; build the tests`);
  copy = new ProgramCopy('grants', path.join(tmp, 'desk'), {
    binary: automationBinary(), notificationServer,
  });
  await copy.startDesk();
  await copy.start();
  await copy.waitWindow({ visible: true });
});

step('granted_reads_answer_from_the_main_page', async () => {
  await expectReply('app|version', {}, '0.1.0');
  await expectReply('app|name', {}, TITLE);
  await expectReply('app|identifier', {}, 'com.vimbrel.jorvel-hub');
  const engine = await invoke('app|shell_version');
  check(/^\d+\.\d+\.\d+$/.test(engine.ok ?? ''), `app|shell_version answered ${JSON.stringify(engine)}`);
  await expectReply('window|title', {}, TITLE);
  await expectReply('window|inner_size', {}, { width: WIDTH, height: HEIGHT });
  await expectReply('window|is_visible', {}, true);
});

step('window_changes_are_refused_and_the_window_stays_as_it_is', async () => {
  await expectRefused('window|hide');
  await expectRefused('window|close');
  await expectRefused('window|set_size', { width: 200, height: 200 });
  await expectRefused('window|show');
  check(copy.alive(), 'the program ended');
  check(copy.windowShown(), 'the window is no longer shown');
  await expectReply('window|inner_size', {}, { width: WIDTH, height: HEIGHT });
  await expectReply('window|is_visible', {}, true);
});

step('start_at_login_is_refused_and_the_registration_stays', async () => {
  // The start-up hook registers start at login before the page can call anything.
  const before = await waitFor(() => {
    const entries = autostartEntries();
    return Object.keys(entries).length === 1 && entries;
  }, 10_000, 'the autostart entry');
  await expectRefused('autostart|disable');
  await expectRefused('autostart|is_enabled');
  await expectRefused('autostart|enable');
  check(JSON.stringify(autostartEntries()) === JSON.stringify(before),
    'the autostart entry changed');
});

step('the_programs_commands_pass_without_the_tables', async () => {
  const root = path.join(tmp, 'storage');
  fs.mkdirSync(root, { recursive: true });
  await expectReply('list_tasks', { root }, []);
  await expectReply('read_members', { root }, []);
  const unknown = await invoke('no_such_command');
  check(unknown.err === 'Command no_such_command not found', `unknown name: ${JSON.stringify(unknown)}`);
});

step('a_page_address_outside_the_page_table_gets_no_service_command', async () => {
  // A same-document change of address: the page stays, but its address is no page the shell
  // serves, so it no longer counts as the shell's own page.
  await copy.script('history.replaceState(null, "", "/elsewhere.html")');
  await waitFor(async () => (await copy.driver.getCurrentUrl()) === 'jorvel://app/elsewhere.html',
    5_000, 'the new address');
  await expectRefused('app|version');
  await expectRefused('window|title');
  await expectReply('list_tasks', { root: path.join(tmp, 'storage') }, []);
  await copy.script('history.replaceState(null, "", "/index.html")');
  await waitFor(async () => (await copy.driver.getCurrentUrl()) === 'jorvel://app/index.html',
    5_000, 'the page address back');
  await expectReply('app|version', {}, '0.1.0');
});

step('the_service_scripts_offer_the_same_commands_under_the_same_tables', async () => {
  // Every operation the scripts offer reaches a service command of the shell: it is carried out
  // or refused by the tables, never "not found".
  const outcomes = await copy.driver.executeAsyncScript(`const done = arguments[0];
    const shell = window.jorvelShell;
    if (!shell) { done(null); return; }
    const calls = [];
    for (const [part, ops] of Object.entries(shell)) {
      for (const [op, fn] of Object.entries(ops)) {
        // Arguments a resize would need; the other operations take none.
        calls.push(fn(400, 300).then((ok) => [part + '.' + op, { ok }], (err) => [part + '.' + op, { err: String(err) }]));
      }
    }
    Promise.all(calls).then((all) => done(Object.fromEntries(all)));`);
  check(outcomes, 'the page has no jorvelShell');
  const expected = {
    'app.getVersion': { ok: '0.1.0' },
    'app.getName': { ok: TITLE },
    'window.title': { ok: TITLE },
    'window.isVisible': { ok: true },
    'window.hide': { err: 'window|hide not allowed' },
    'window.close': { err: 'window|close not allowed' },
    'window.setSize': { err: 'window|set_size not allowed' },
    'autostart.enable': { err: 'autostart|enable not allowed' },
    'autostart.disable': { err: 'autostart|disable not allowed' },
    'autostart.isEnabled': { err: 'autostart|is_enabled not allowed' },
  };
  for (const [op, outcome] of Object.entries(expected)) {
    check(isDeepStrictEqual(outcomes[op], outcome), `${op} gave ${JSON.stringify(outcomes[op])}`);
  }
  for (const [op, outcome] of Object.entries(outcomes)) {
    check('ok' in outcome || / not allowed$/.test(outcome.err), `${op} gave ${JSON.stringify(outcome)}`);
  }
  check(copy.windowShown(), 'the window is no longer shown');
  await expectReply('window|inner_size', {}, { width: WIDTH, height: HEIGHT });
});

const failed = await runSteps(steps, () => (copy ? [copy] : []));
process.exit(failed ? 1 : 0);
