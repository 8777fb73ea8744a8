// Completing and reopening requests through the real store, and what a failure or a poll in
// the middle of a request does to the list.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser, makeFolder, writeTask, readFile, listDir } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

const CREATED = '2026-11-02T09:30:00+09:00';

test('completing moves the file to archive and the card to the done list; reopening reverses it', async () => {
  const f = makeFolder({ tasks: [{ name: 'task_1.md', title: '見積もり', from: '相方', to: '自分', created: CREATED, due: '2026-11-30' }] });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  await h.card('見積もり').locator('input[type=checkbox]').click();
  await h.settle();
  assert.deepEqual(h.callsOf('archive_task').map((c) => c.args), [{ root: f.path, file: 'inbox/task_1.md' }]);
  assert.deepEqual(listDir(f.path, 'inbox'), []);
  assert.match(readFile(f.path, 'archive/task_1.md'), /\nstatus: done\ncreated: "2026-11-02T09:30:00\+09:00"\n/);
  assert.deepEqual(await h.titles('open'), []);
  const [done] = await h.cards('done');
  assert.deepEqual({ title: done.title, checked: done.checked, key: done.key }, { title: '見積もり', checked: true, key: `${f.path}|archive/task_1.md` });
  assert.equal(await h.status(), '');

  await h.card('見積もり', 'done').locator('input[type=checkbox]').click();
  await h.settle();
  assert.deepEqual(h.callsOf('unarchive_task').map((c) => c.args), [{ root: f.path, file: 'archive/task_1.md' }]);
  assert.deepEqual(listDir(f.path, 'inbox'), ['task_1.md']);
  assert.deepEqual(await h.titles('open'), ['見積もり']);
  assert.equal((await h.cards())[0].checked, false);

  // A poll afterwards finds the same list and draws nothing new.
  await h.page.$eval('#open .task', (el) => { el.__mark = 1; });
  await h.tick();
  assert.equal(await h.page.$eval('#open .task', (el) => el.__mark), 1);
});

test('a failed completion unticks the box and shows the store\'s text for 4 s', async (t) => {
  const cases = [
    { why: 'file deleted behind the page\'s back', prefix: '完了にできませんでした: ', sub: 'inbox',
      spoil: (root, file) => fs.rmSync(path.join(root, file)) },
    { why: 'file no longer a task file', prefix: '完了にできませんでした: ', sub: 'inbox',
      spoil: (root, file) => fs.writeFileSync(path.join(root, file), 'no front matter\n') },
    { why: 'reopening a file that has gone', prefix: '未完了に戻せませんでした: ', sub: 'archive',
      spoil: (root, file) => fs.rmSync(path.join(root, file)) },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const status = c.sub === 'archive' ? 'done' : 'open';
      const f = makeFolder({ tasks: [{ name: 'task_x.md', title: '壊れる', from: '相方', to: '自分', created: CREATED, status }] });
      const list = c.sub === 'archive' ? 'done' : 'open';
      const h = await start({ roots: [{ name: 'f', path: f.path }] });
      c.spoil(f.path, f.files[0]);
      await h.card('壊れる', list).locator('input[type=checkbox]').click();
      await h.settle();
      const cmd = c.sub === 'archive' ? 'unarchive_task' : 'archive_task';
      const expected = await h.dispatcher.call(cmd, { root: f.path, file: f.files[0] });
      assert.ok(expected.err, 'the store refuses it');
      assert.equal(await h.status(), c.prefix + expected.err);
      const [card] = await h.cards(list);
      assert.equal(card.title, '壊れる', 'the card stays in its list');
      assert.equal(card.checked, c.sub === 'archive', 'the box is set back');
      await h.advance(4000);
      assert.equal(await h.status(), '');
      await h.dispose();
    });
  }
});

test('a completion reply that arrives after a poll changed the list goes to the moved task, not its old position', async () => {
  // tasks = [X (folder one), A (folder two)]: A sits at position 1.
  const one = makeFolder({ name: 'one', tasks: [{ name: 'task_x.md', title: 'X', created: '2026-11-01T00:00:01+09:00' }] });
  const two = makeFolder({ name: 'two', tasks: [{ name: 'task_a.md', title: 'A', created: '2026-11-01T00:00:02+09:00' }] });
  const h = await start({ roots: [{ name: 'one', path: one.path }, { name: 'two', path: two.path }] });
  const hold = h.hold('archive_task');
  await h.card('A').locator('input[type=checkbox]').click();
  await hold.arrived;
  // Another copy adds Y to folder one; the poll puts it before A, so position 1 is now X or Y.
  writeTask(one.path, { name: 'task_y.md', title: 'Y', created: '2026-11-01T00:00:03+09:00' });
  await h.tick();
  assert.deepEqual((await h.titles()).sort(), ['A', 'X', 'Y']);
  await hold.release();
  assert.deepEqual((await h.titles()).sort(), ['X', 'Y'], 'X and Y are untouched');
  assert.deepEqual(await h.titles('done'), ['A']);
  const tasks = await h.page.evaluate(() => tasks.map((t) => `${t.title}:${t.status}:${t.file}`));
  assert.deepEqual(tasks.sort(), ['A:done:archive/task_a.md', 'X:open:inbox/task_x.md', 'Y:open:inbox/task_y.md']);
  // The next poll agrees with the drawn list.
  await h.page.$eval('#done .task', (el) => { el.__mark = 1; });
  await h.tick();
  assert.equal(await h.page.$eval('#done .task', (el) => el.__mark), 1, 'nothing to redraw');
});

test('a completion reply whose task left the list meanwhile overwrites nothing', async () => {
  const one = makeFolder({ name: 'one', tasks: [{ name: 'task_x.md', title: 'X', created: '2026-11-01T00:00:01+09:00' }] });
  const two = makeFolder({ name: 'two', tasks: [{ name: 'task_a.md', title: 'A', created: '2026-11-01T00:00:02+09:00' }] });
  const h = await start({ roots: [{ name: 'one', path: one.path }, { name: 'two', path: two.path }] });
  const hold = h.hold('archive_task');
  await h.card('X').locator('input[type=checkbox]').click();
  await hold.arrived;
  // Folder one disappears for a poll: X leaves the list, A moves to position 0.
  fs.renameSync(one.path, `${one.path}.away`);
  await h.tick();
  fs.renameSync(`${one.path}.away`, one.path);
  await hold.release();
  const tasks = await h.page.evaluate(() => tasks.map((t) => `${t.title}:${t.status}`));
  assert.ok(tasks.includes('A:open'), `A is untouched: ${tasks}`);
  assert.equal(tasks.filter((x) => x.startsWith('X')).length <= 1, true);
  await h.tick();
  assert.deepEqual(await h.titles('open'), ['A']);
  assert.deepEqual(await h.titles('done'), ['X']);
});
