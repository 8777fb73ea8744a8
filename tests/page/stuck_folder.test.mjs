// A storage folder on a mount that stops answering: the host answers its commands with a timeout
// error after its bound (shortened here), and the page treats that like any folder whose listing
// failed. The dispatcher runs with a preloaded shim: opening files under a folder named
// "stuck-folder" waits while "stuck-folder.hold" stands beside it.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser, makeFolder, writeTask, listDir, sleep, DISPATCH_STDIO } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

const SHIM = path.join(path.dirname(DISPATCH_STDIO), 'libstuck_folder_shim.so');
const TIMED_OUT = 'Connection timed out (os error 110)';
const NEW = '新しい依頼が届きました';

test('a stuck folder shows its timeout, loses its cards until it answers, and the others go on', async () => {
  const good = makeFolder({ name: 'good' });
  const stuck = makeFolder({ name: 'stuck-folder' });
  const hold = `${stuck.path}.hold`;
  writeTask(good.path, { name: 'a.md', title: '良い方', from: '相方', to: '自分', created: '2026-11-03T10:00:01+09:00' });
  writeTask(stuck.path, { name: 'b.md', title: '止まる方', from: '相方', to: '自分', created: '2026-11-03T10:00:02+09:00' });
  const h = await start({
    roots: [{ name: '良', path: good.path }, { name: '遅', path: stuck.path }],
    // ASan, when dispatch-stdio is built with it, wants to come first among preloaded libraries.
    env: { LD_PRELOAD: SHIM, ASAN_OPTIONS: 'verify_asan_link_order=0', DISPATCH_STORE_BOUND_MS: '300' },
  });
  assert.deepEqual((await h.titles()).sort(), ['止まる方', '良い方'].sort());

  fs.writeFileSync(hold, '');
  try {
    writeTask(good.path, { name: 'c.md', title: '止まる間に届いた', from: '相方', to: '自分', created: '2026-11-03T10:00:03+09:00' });
    await h.tick();
    assert.equal(await h.status(), `読み込みエラー: 遅: ${TIMED_OUT}`);
    assert.deepEqual((await h.titles()).sort(), ['止まる間に届いた', '良い方'].sort(),
      'the stuck folder\'s cards are gone, the other folder\'s new request is shown');
    assert.deepEqual(h.notifications(), [], 'nothing is announced from an incomplete load');

    // Still stuck: the next poll gets the same answer, and the other folder's changes still show.
    writeTask(good.path, { name: 'd.md', title: 'もう一つ', from: '相方', to: '自分', created: '2026-11-03T10:00:04+09:00' });
    await h.tick();
    assert.deepEqual((await h.titles()).sort(), ['もう一つ', '止まる間に届いた', '良い方'].sort());
    assert.equal(await h.status(), `読み込みエラー: 遅: ${TIMED_OUT}`);
  } finally {
    fs.rmSync(hold, { force: true });
  }

  // Once it answers, its cards come back and what arrived meanwhile is announced.
  await h.tick();
  await h.tick();
  assert.deepEqual((await h.titles()).sort(), ['もう一つ', '止まる方', '止まる間に届いた', '良い方'].sort());
  assert.deepEqual(h.notifications().map((n) => n.body).sort(),
    ['相方 から：もう一つ', '相方 から：止まる間に届いた'].sort());
  assert.ok(h.notifications().every((n) => n.title === NEW));
});

// A new request, a completion or a reopening answered with the time-out may still take effect
// once the folder answers: the page waits for the folder's next listing to tell.
const bounded = (ms) => ({ LD_PRELOAD: SHIM, ASAN_OPTIONS: 'verify_asan_link_order=0', DISPATCH_STORE_BOUND_MS: String(ms) });
const NO_ANSWER = (name) => `「${name}」から応答がありません。結果を確かめています`;
const DONE = '依頼が完了しました';
const MEMBERS = [{ name: '自分', yomi: 'じぶん' }, { name: '相方', yomi: 'あいかた' }];
// How long a released folder may take to finish the command it held and answer listings again.
const PATIENCE_MS = 20000;

// Polls, one page poll at a time, until `done` holds.
async function pollUntil(h, done, what) {
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    await h.tick();
    if (await done()) return;
    if (Date.now() > deadline) throw new Error(`no ${what} within ${PATIENCE_MS} ms`);
    await sleep(20);
  }
}

async function fillForm(h, title) {
  await h.page.click('#btnNew');
  await h.settle();
  await h.page.fill('#fFrom', '相方');
  await h.page.fill('#fTo', '自分');
  await h.page.fill('#fTitle', title);
}

const saveDisabled = (h) => h.page.getAttribute('#formNew button[type=submit]', 'aria-disabled');

// Every way the user could ask again: 保存 (forced, as it shows unavailable) and Enter in a field.
async function saveAgain(h) {
  await h.page.click('#formNew button[type=submit]', { force: true });
  await h.page.press('#fTitle', 'Enter');
  await h.settle();
}

test('a save that timed out while it ran is stored once, when the folder answers, and the form ends saved', async () => {
  const stuck = makeFolder({ name: 'stuck-folder', members: MEMBERS });
  const hold = `${stuck.path}.hold`;
  const h = await start({ roots: [{ name: '遅', path: stuck.path }], env: bounded(300) });
  await fillForm(h, '一度だけ届く');
  fs.writeFileSync(hold, '');
  try {
    await h.page.click('#formNew button[type=submit]');
    await h.settle();
    assert.equal(await h.status(), NO_ANSWER('遅'), 'no answer yet, not a failure');
    assert.equal(await h.visible('#formNew'), true);
    assert.equal(await h.page.inputValue('#fTitle'), '一度だけ届く');
    assert.equal(await saveDisabled(h), 'true');
    await saveAgain(h);
    // Still stuck: the listing answers the time-out at once and tells nothing.
    await h.tick();
    await saveAgain(h);
    assert.equal(await h.visible('#formNew'), true);
    assert.equal(h.callsOf('create_task').length, 1, 'no second request');
  } finally {
    fs.rmSync(hold, { force: true });
  }
  await pollUntil(h, async () => !(await h.visible('#formNew')), 'outcome');
  assert.equal(await h.status(), '「遅」に保存しました');
  assert.equal(listDir(stuck.path, 'inbox').length, 1);
  assert.deepEqual(await h.titles(), ['一度だけ届く']);
  assert.equal(await h.page.inputValue('#fTitle'), '', 'the form was emptied as after a save');
  assert.equal(await saveDisabled(h), null);
  await h.tick();
  await h.tick();
  assert.equal(listDir(stuck.path, 'inbox').length, 1);
  assert.equal(h.callsOf('create_task').length, 1);
  assert.deepEqual(h.notifications(), [{ title: NEW, body: '相方 から：一度だけ届く' }], 'announced once');
});

test('a save that waited behind a stuck command never ran: the form is usable again and says so', async () => {
  const stuck = makeFolder({ name: 'stuck-folder', members: MEMBERS });
  const hold = `${stuck.path}.hold`;
  const waiting = `${stuck.path}.waiting`;
  const h = await start({ roots: [{ name: '遅', path: stuck.path }], env: bounded(1000) });
  await fillForm(h, '届かない');
  fs.writeFileSync(hold, '');
  let stuckListing;
  try {
    // Another command holds the folder (as a poll's listing would); the save queues behind it. Sent
    // after that command's bound instead, it is answered at once and never runs either.
    stuckListing = h.dispatcher.call('list_tasks', { root: stuck.path });
    while (!fs.existsSync(waiting)) await sleep(5);
    await h.page.click('#formNew button[type=submit]');
    await h.settle();
    assert.equal(await h.status(), NO_ANSWER('遅'));
    assert.equal(await saveDisabled(h), 'true');
    await saveAgain(h);
    assert.equal(h.callsOf('create_task').length, 1);
  } finally {
    fs.rmSync(hold, { force: true });
  }
  assert.equal((await stuckListing).err, TIMED_OUT);
  await pollUntil(h, async () => (await saveDisabled(h)) === null, 'outcome');
  assert.equal(await h.status(), '「遅」に保存されませんでした');
  assert.deepEqual(listDir(stuck.path, 'inbox'), []);
  assert.equal(await h.visible('#formNew'), true, 'the form stays with its input');
  assert.equal(await h.page.inputValue('#fTitle'), '届かない');
  // Usable again: one press stores it.
  await h.page.click('#formNew button[type=submit]');
  await h.settle();
  assert.equal(listDir(stuck.path, 'inbox').length, 1);
  assert.equal(await h.visible('#formNew'), false);
});

test('a completion or reopening that timed out ends where the folder shows it, without a second move', async (t) => {
  const cases = [
    { why: 'completing', status: 'open', from: 'open', to: 'done', moved: '「片付ける」を完了にしました',
      files: { inbox: [], archive: ['task_1.md'] }, notes: [{ title: DONE, body: '相方 が完了：片付ける' }] },
    { why: 'reopening', status: 'done', from: 'done', to: 'open', moved: '「片付ける」を未完了に戻しました',
      files: { inbox: ['task_1.md'], archive: [] }, notes: [] },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const stuck = makeFolder({
        name: 'stuck-folder',
        tasks: [{ name: 'task_1.md', title: '片付ける', from: '自分', to: '相方', status: c.status, created: '2026-11-03T10:00:01+09:00' }],
      });
      const hold = `${stuck.path}.hold`;
      const h = await start({ roots: [{ name: '遅', path: stuck.path }], env: bounded(300) });
      const box = h.card('片付ける', c.from).locator('input[type=checkbox]');
      fs.writeFileSync(hold, '');
      try {
        await box.click();
        await h.settle();
        assert.equal(await h.status(), NO_ANSWER('遅'));
        assert.equal(await box.isChecked(), c.to === 'done', 'the box shows what was asked');
        assert.equal(await box.getAttribute('aria-disabled'), 'true');
        await box.click({ force: true });
        await box.press('Space');
        await h.settle();
        assert.equal(await box.isChecked(), c.to === 'done');
        assert.equal(h.callsOf('archive_task').length + h.callsOf('unarchive_task').length, 1, 'no second move');
        await h.tick();
      } finally {
        fs.rmSync(hold, { force: true });
      }
      await pollUntil(h, async () => (await h.titles(c.to)).includes('片付ける'), 'outcome');
      assert.equal(await h.status(), c.moved);
      assert.deepEqual({ inbox: listDir(stuck.path, 'inbox'), archive: listDir(stuck.path, 'archive') }, c.files);
      assert.equal((await h.card('片付ける', c.to).locator('input[type=checkbox]').getAttribute('aria-disabled')), null);
      await h.tick();
      assert.deepEqual(h.notifications(), c.notes);
      await h.dispose();
    });
  }
});

test('a save waiting for a folder that is removed meanwhile ends the wait: 保存 is usable again', async () => {
  const good = makeFolder({ name: 'good', members: MEMBERS });
  const stuck = makeFolder({ name: 'stuck-folder', members: MEMBERS });
  const hold = `${stuck.path}.hold`;
  const h = await start({ roots: [{ name: '良', path: good.path }, { name: '遅', path: stuck.path }], env: bounded(300) });
  await fillForm(h, 'どこにも届かない');
  await h.page.selectOption('#fRoot', stuck.path);
  await h.settle();
  fs.writeFileSync(hold, '');
  try {
    await h.page.click('#formNew button[type=submit]');
    await h.settle();
    assert.equal(await saveDisabled(h), 'true');
    await h.page.click('#btnSettings');
    await h.page.locator('#rootList button', { hasText: '外す' }).nth(1).click();
    await h.settle();
    await h.page.click('#btnClose');
    assert.equal(await saveDisabled(h), null, 'nothing is listed there any more to wait for');
  } finally {
    fs.rmSync(hold, { force: true });
  }
  await h.page.click('#btnNew');
  await h.settle();
  await h.page.fill('#fFrom', '相方');
  await h.page.fill('#fTo', '自分');
  await h.page.click('#formNew button[type=submit]');
  await h.settle();
  assert.equal(listDir(good.path, 'inbox').length, 1, 'the next save goes through');
});
