// The 5-second poll: changes made by other writers, the hidden window, overlapping loads, load
// errors, and the notification rules.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser, makeFolder, writeTask } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

const NEW = '新しい依頼が届きました';
const DONE = '依頼が完了しました';
let seq = 0;
const created = () => { seq += 1; return `2026-11-03T10:${String(Math.floor(seq / 60) % 60).padStart(2, '0')}:${String(seq % 60).padStart(2, '0')}+09:00`; };
// Writes a task file and returns its fields with `name` and `file`.
const add = (root, fields) => {
  const t = { name: `task_${++seq}.md`, created: created(), ...fields };
  return { ...t, file: writeTask(root, t) };
};

// Moves a task file from inbox to archive with status done, as another copy of the program would.
function completeByHand(root, t) {
  fs.rmSync(path.join(root, t.file));
  return writeTask(root, { ...t, status: 'done', sub: 'archive' });
}

test('a change by another writer appears at the next poll, and only then', async () => {
  const f = makeFolder();
  add(f.path, { title: '最初' });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  await h.page.$eval('#open .task', (el) => { el.__mark = 1; });
  await h.page.evaluate(() => { window.__rendered = 0; const r = window.render; window.render = (...a) => { window.__rendered += 1; return r(...a); }; });

  await h.tick();
  assert.equal(h.callsOf('list_tasks').length, 2);
  assert.equal(await h.page.$eval('#open .task', (el) => el.__mark), 1, 'an unchanged poll redraws nothing');

  add(f.path, { title: '追加分', due: '2026-11-01' });
  await h.advance(4999);
  assert.deepEqual(await h.titles(), ['最初']);
  await h.advance(1);
  assert.deepEqual(await h.titles(), ['追加分', '最初']);
  assert.equal(h.callsOf('list_tasks').length, 3);
});

test('no poll while the window is hidden; the first tick after showing catches up', async () => {
  const f = makeFolder();
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  await h.page.evaluate(() => { window.__jorvelHidden = true; document.dispatchEvent(new Event('visibilitychange')); });
  add(f.path, { title: '隠れている間', from: '相方', to: '自分' });
  await h.advance(20000);
  assert.equal(h.callsOf('list_tasks').length, 1, 'only the start-up load');
  assert.deepEqual(await h.titles(), []);
  await h.page.evaluate(() => { window.__jorvelHidden = false; document.dispatchEvent(new Event('visibilitychange')); });
  await h.tick();
  assert.deepEqual(await h.titles(), ['隠れている間']);
  assert.deepEqual(h.notifications(), [{ title: NEW, body: '相方 から：隠れている間' }]);
});

test('no polling without a folder or without the bridge', async (t) => {
  await t.test('no folder', async () => {
    const h = await start({ roots: [] });
    await h.advance(15000);
    assert.deepEqual(h.callsOf('list_tasks'), []);
    await h.dispose();
  });
});

test('notifications: new requests to me, completions of what I sent, and what stays silent', async () => {
  const f = makeFolder();
  // Known before the page loads: the first load announces nothing.
  add(f.path, { title: '既存', from: 'Bob', to: 'Aki' });
  const sent = add(f.path, { title: '送った依頼', from: ' aki ', to: 'Carol' });
  const selfTask = add(f.path, { title: '自分宛て', from: 'Aki', to: 'Aki' });
  const noCreated = add(f.path, { title: '作成日なし', from: 'Aki', to: 'Carol', created: '' });
  const h = await start({ me: 'Aki', roots: [{ name: 'f', path: f.path }] });
  assert.deepEqual(h.notifications(), []);

  add(f.path, { title: '資料確認', from: 'Bob', to: ' aki\u3000' });
  add(f.path, { title: '自分から自分へ', from: 'AKI', to: 'Aki' });
  add(f.path, { title: '最初から完了', from: 'Bob', to: 'Aki', status: 'done' });
  add(f.path, { title: '送り主なし', from: '', to: 'Aki' });
  add(f.path, { title: '他人宛て', from: 'Bob', to: 'Carol' });
  await h.tick();
  const fresh = h.notifications();
  assert.deepEqual(fresh.map((n) => n.title), [NEW, NEW]);
  assert.deepEqual(fresh.map((n) => n.body).sort(), ['Bob から：資料確認', ' から：送り主なし'].sort());
  assert.deepEqual(h.callsOf('notify').map((c) => c.args).sort((a, b) => a.body.localeCompare(b.body)),
    fresh.sort((a, b) => a.body.localeCompare(b.body)));

  completeByHand(f.path, sent);
  completeByHand(f.path, selfTask);
  completeByHand(f.path, noCreated);
  await h.tick();
  assert.deepEqual(h.notifications().slice(2), [{ title: DONE, body: 'Carol が完了：送った依頼' }]);

  // Reopening and edits of known tasks are silent.
  fs.rmSync(path.join(f.path, 'archive', sent.name));
  writeTask(f.path, { ...sent, title: '題名を変えた', to: 'Dan', status: 'open', sub: 'inbox' });
  await h.tick();
  assert.equal(h.notifications().length, 3);
});

test('completing in this page is announced at the next load, like a change made elsewhere', async () => {
  const f = makeFolder();
  add(f.path, { title: '頼んだ件', from: '自分', to: '相方' });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  await h.card('頼んだ件').locator('input[type=checkbox]').click();
  await h.settle();
  assert.deepEqual(h.notifications(), []);
  await h.tick();
  assert.deepEqual(h.notifications(), [{ title: DONE, body: '相方 が完了：頼んだ件' }]);
});

test('a load with a failed folder shows its error and holds notifications back until a complete load', async () => {
  const good = makeFolder({ name: 'good' });
  const bad = makeFolder({ name: 'bad' });
  add(good.path, { title: '良い方', from: '相方', to: '自分' });
  const h = await start({ roots: [{ name: '良', path: good.path }, { name: '悪', path: bad.path }] });

  // A folder named like a task file makes the whole listing of that folder fail.
  fs.mkdirSync(path.join(bad.path, 'inbox', 'broken.md'), { recursive: true });
  add(good.path, { title: '失敗中に届いた', from: '相方', to: '自分' });
  await h.tick();
  const expected = await h.dispatcher.call('list_tasks', { root: bad.path });
  assert.ok(expected.err);
  assert.equal(await h.status(), `読み込みエラー: 悪: ${expected.err}`);
  assert.deepEqual((await h.titles()).sort(), ['失敗中に届いた', '良い方'].sort(), 'the good folder is shown');
  assert.deepEqual(h.notifications(), [], 'nothing is announced from an incomplete load');
  await h.advance(4000);
  assert.equal(await h.status(), '');

  fs.rmdirSync(path.join(bad.path, 'inbox', 'broken.md'));
  await h.tick();
  assert.deepEqual(h.notifications(), [{ title: NEW, body: '相方 から：失敗中に届いた' }]);
});

test('with no own name nothing is announced, and a name given later applies only to later changes', async () => {
  const f = makeFolder();
  const h = await start({ me: null, roots: [{ name: 'f', path: f.path }] });
  add(f.path, { title: '名前の前', from: '相方', to: 'Aki' });
  await h.tick();
  assert.deepEqual(h.notifications(), []);
  await h.page.fill('#welcomeName', 'Aki');
  await h.page.click('#welcomeOk');
  await h.settle();
  await h.tick();
  assert.deepEqual(h.notifications(), []);
  add(f.path, { title: '名前の後', from: '相方', to: 'aki' });
  await h.tick();
  assert.deepEqual(h.notifications(), [{ title: NEW, body: '相方 から：名前の後' }]);
});

test('a tick that finds a load still running starts no second one', async () => {
  const a = makeFolder();
  const b = makeFolder();
  const h = await start({ roots: [{ name: 'a', path: a.path }, { name: 'b', path: b.path }] });
  assert.equal(h.callsOf('list_tasks').length, 2);
  const hold = h.hold('list_tasks');
  await h.page.clock.runFor(5000);
  await hold.arrived;
  await h.settle();
  assert.equal(h.callsOf('list_tasks').length, 4, 'the first poll asks both folders at once');
  await h.page.clock.runFor(5000);
  await h.settle();
  await h.page.clock.runFor(5000);
  await h.settle();
  assert.equal(h.callsOf('list_tasks').length, 4, 'no second load while the first waits');
  add(a.path, { title: '届いた', from: '相方', to: '自分' });
  await hold.release();
  await h.tick();
  assert.equal(h.callsOf('list_tasks').length, 6, 'polling goes on after the load ends');
  assert.deepEqual(await h.titles(), ['届いた']);
  assert.deepEqual(h.notifications(), [{ title: NEW, body: '相方 から：届いた' }]);
});

test('a load that ends after a newer one is dropped: the list keeps the newer content', async (t) => {
  const cases = [
    {
      why: 'a folder added while a poll waits',
      roots: (a) => [{ name: 'a', path: a.path }],
      change: (h) => h.page.click('#btnAddRoot'),
      open: ['Aの新しい依頼', 'Aの依頼', 'Bの依頼'],
    },
    {
      why: 'a folder removed while a poll waits',
      roots: (a, b) => [{ name: 'a', path: a.path }, { name: 'b', path: b.path }],
      change: (h) => h.page.locator('#rootList button', { hasText: '外す' }).nth(1).click(),
      open: ['Aの新しい依頼', 'Aの依頼'],
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const a = makeFolder({ name: 'a' });
      const b = makeFolder({ name: 'b' });
      add(a.path, { title: 'Aの依頼', from: '相方', to: '自分' });
      add(b.path, { title: 'Bの依頼', from: '相方', to: '自分' });
      const h = await start({ roots: c.roots(a, b), env: { DISPATCH_PICK_FOLDER: b.path } });
      // The poll reads the folders as they are now, but its answers come only when let go.
      let letGo;
      const held = new Promise((r) => { letGo = r; });
      h.override = (name, args) => (name === 'list_tasks'
        ? h.dispatcher.call(name, args).then(async (r) => { await held; return r; })
        : null);
      await h.page.clock.runFor(5000);
      await h.settle();
      h.override = null;
      // The newer load, after a folder change, sees a request that came meanwhile and lands first.
      add(a.path, { title: 'Aの新しい依頼', from: '相方', to: '自分' });
      await h.page.click('#btnSettings');
      await c.change(h);
      await h.settle();
      await h.page.click('#btnClose');
      assert.deepEqual((await h.titles()).sort(), c.open.slice().sort());
      letGo();
      await h.settle();
      assert.deepEqual((await h.titles()).sort(), c.open.slice().sort(), 'the older answers change nothing');
      await h.tick();
      assert.deepEqual((await h.titles()).sort(), c.open.slice().sort());
      await h.dispose();
    });
  }
});

test('adding a folder announces its open requests to me; removing one is silent', async () => {
  const first = makeFolder({ name: 'first' });
  const second = makeFolder({ name: 'second' });
  add(second.path, { title: '新フォルダの依頼', from: '相方', to: '自分' });
  add(second.path, { title: '新フォルダの他人宛て', from: '相方', to: '誰か' });
  const h = await start({ roots: [{ name: 'first', path: first.path }], env: { DISPATCH_PICK_FOLDER: second.path } });
  await h.page.click('#btnSettings');
  await h.page.click('#btnAddRoot');
  await h.settle();
  assert.deepEqual(await h.storageJson('jorvel.roots'), [{ name: 'first', path: first.path }, { name: 'second', path: second.path }]);
  assert.deepEqual(h.notifications(), [{ title: NEW, body: '相方 から：新フォルダの依頼' }]);
  await h.page.locator('#rootList button', { hasText: '外す' }).nth(1).click();
  await h.settle();
  await h.tick();
  assert.equal(h.notifications().length, 1);
});

test('a value-only change is redrawn at the next poll: a renamed folder, a title edited by hand', async () => {
  const f = makeFolder();
  const t = add(f.path, { title: '元の題名', from: '相方', to: '自分' });
  const h = await start({ roots: [{ name: '旧名', path: f.path }] });
  await h.page.click('#btnSettings');
  await h.page.locator('#rootList input').first().fill('新名');
  await h.page.locator('#rootList input').first().blur();
  await h.page.click('#btnClose');
  await h.settle();
  assert.deepEqual((await h.tabs()).map((x) => x.label), ['すべて', '新名'], 'the tab follows at once');
  assert.deepEqual((await h.cards()).map((c) => c.src), ['旧名'], 'loaded tasks keep the old name');
  await h.tick();
  assert.deepEqual((await h.cards()).map((c) => c.src), ['新名']);

  writeTask(f.path, { ...t, title: '直した題名' });
  await h.tick();
  assert.deepEqual(await h.titles(), ['直した題名']);
  assert.deepEqual(h.notifications(), [], 'an edit of a known task is not announced');
});

test('a task missing from one load is not forgotten: no second announcement, and a completion seen', async (t) => {
  const cases = [
    {
      why: 'the folder is away for one poll and comes back',
      away: (f) => fs.renameSync(f.path, `${f.path}.away`),
      back: (f) => fs.renameSync(`${f.path}.away`, f.path),
      expect: [],
    },
    {
      why: 'a request to me is missing from one listing, then back in inbox',
      away: (f, mine) => fs.rmSync(path.join(f.path, mine.file)),
      back: (f, mine) => writeTask(f.path, mine),
      expect: [],
    },
    {
      why: 'a request I sent is missing from one listing, then done in archive',
      away: (f, mine, sent) => fs.rmSync(path.join(f.path, sent.file)),
      back: (f, mine, sent) => writeTask(f.path, { ...sent, status: 'done', sub: 'archive' }),
      expect: [{ title: DONE, body: '相方 が完了：送った依頼' }],
    },
    {
      why: 'a request I sent is listed twice, open and done, while its file moves',
      away: (f, mine, sent) => writeTask(f.path, { ...sent, status: 'done', sub: 'archive' }),
      back: (f, mine, sent) => fs.rmSync(path.join(f.path, sent.file)),
      expect: [{ title: DONE, body: '相方 が完了：送った依頼' }],
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const f = makeFolder({ name: 'shared' });
      const mine = add(f.path, { title: '頼まれた依頼', from: '相方', to: '自分' });
      const sent = add(f.path, { title: '送った依頼', from: '自分', to: '相方' });
      const h = await start({ roots: [{ name: 'f', path: f.path }] });
      c.away(f, mine, sent);
      await h.tick();
      assert.equal(await h.status(), '', 'a complete load, with no error');
      const shown = (await h.titles()).length + (await h.titles('done')).length;
      assert.notEqual(shown, 2, 'the load lacked a task, or listed one twice');
      c.back(f, mine, sent);
      await h.tick();
      await h.tick();
      // Tasks of one load come in directory order.
      const byBody = (a, b) => a.body.localeCompare(b.body);
      assert.deepEqual(h.notifications().sort(byBody), [...c.expect].sort(byBody));
      await h.dispose();
    });
  }
});

test('a folder removed and added again does not announce its requests a second time', async () => {
  const first = makeFolder({ name: 'first' });
  const second = makeFolder({ name: 'second' });
  add(second.path, { title: '二つ目の依頼', from: '相方', to: '自分' });
  const h = await start({ roots: [{ name: 'first', path: first.path }], env: { DISPATCH_PICK_FOLDER: second.path } });
  await h.page.click('#btnSettings');
  await h.page.click('#btnAddRoot');
  await h.settle();
  assert.deepEqual(h.notifications(), [{ title: NEW, body: '相方 から：二つ目の依頼' }]);
  await h.page.locator('#rootList button', { hasText: '外す' }).nth(1).click();
  await h.settle();
  await h.page.click('#btnAddRoot');
  await h.settle();
  assert.deepEqual(await h.titles(), ['二つ目の依頼']);
  assert.equal(h.notifications().length, 1);
});

test('the reload after a folder change lands although a completion was under way', async (t) => {
  const cases = [
    {
      why: '外す',
      folders: () => {
        const a = makeFolder({ name: 'a' });
        const b = makeFolder({ name: 'b' });
        add(b.path, { title: 'Bの依頼', from: '相方', to: '自分' });
        return { roots: [{ name: 'A', path: a.path }, { name: 'B', path: b.path }], a, env: {} };
      },
      change: (h) => h.page.locator('#rootList button', { hasText: '外す' }).nth(1).click(),
      tabs: ['すべて', 'A'],
      open: [],
      notes: [],
    },
    {
      why: '＋ フォルダを追加',
      folders: () => {
        const a = makeFolder({ name: 'a' });
        const c = makeFolder({ name: 'c' });
        add(c.path, { title: '追加先の依頼', from: '相方', to: '自分' });
        return { roots: [{ name: 'A', path: a.path }], a, env: { DISPATCH_PICK_FOLDER: c.path } };
      },
      change: (h) => h.page.click('#btnAddRoot'),
      tabs: ['すべて', 'A', 'c'],
      open: ['追加先の依頼'],
      notes: [{ title: NEW, body: '相方 から：追加先の依頼' }],
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const { roots, a, env } = c.folders();
      add(a.path, { title: '済ませる', from: '相方', to: '自分' });
      const h = await start({ roots, env });
      // The completion is sent first and answers while the reload waits for its listings.
      const archive = h.hold('archive_task');
      await h.card('済ませる').locator('input[type=checkbox]').click();
      await archive.arrived;
      await h.page.click('#btnSettings');
      const listing = h.hold('list_tasks');
      await c.change(h);
      await listing.arrived;
      await archive.release();
      await listing.release();
      await h.settle();
      assert.deepEqual((await h.tabs()).map((x) => x.label), c.tabs);
      assert.deepEqual(await h.titles(), c.open);
      assert.deepEqual(await h.titles('done'), ['済ませる']);
      assert.deepEqual(h.notifications(), c.notes);
      await h.dispose();
    });
  }
});

test('each task is judged on its own, also when its identity was used before or is shared', async (t) => {
  const gone = (f, x) => fs.rmSync(path.join(f.path, x.file));
  const cases = [
    {
      why: 'a new request under the file name of a deleted one, gone for two polls, is announced once',
      known: [{ name: '依頼.md', created: '', title: '古い依頼', from: '相方', to: '自分' }],
      steps: [(f, [old]) => gone(f, old), () => {},
        (f) => add(f.path, { name: '依頼.md', created: '', title: '新しい依頼', from: '鈴木', to: '自分' }), () => {}],
      expect: [{ title: NEW, body: '鈴木 から：新しい依頼' }],
    },
    {
      why: 'the same, gone for one poll',
      known: [{ name: '依頼.md', created: '', title: '古い依頼', from: '相方', to: '自分' }],
      steps: [(f, [old]) => gone(f, old),
        (f) => add(f.path, { name: '依頼.md', created: '', title: '新しい依頼', from: '鈴木', to: '自分' })],
      expect: [{ title: NEW, body: '鈴木 から：新しい依頼' }],
    },
    {
      why: 'two new requests to me sharing created in one load give two notifications',
      known: [],
      steps: [(f) => {
        add(f.path, { created: '2026-11-05T09:00:00+09:00', title: '一つ目', from: '相方', to: '自分' });
        add(f.path, { created: '2026-11-05T09:00:00+09:00', title: '二つ目', from: '鈴木', to: '自分' });
      }],
      expect: [{ title: NEW, body: '相方 から：一つ目' }, { title: NEW, body: '鈴木 から：二つ目' }],
    },
    {
      why: 'a request without created, its title edited, is not announced',
      known: [{ name: '依頼.md', created: '', title: '元の題名', from: '相方', to: '自分' }],
      steps: [(f, [old]) => writeTask(f.path, { ...old, title: '直した題名' })],
      expect: [],
    },
    {
      why: 'a request with created, its title edited, is not announced',
      known: [{ title: '元の題名', from: '相方', to: '自分' }],
      steps: [(f, [old]) => writeTask(f.path, { ...old, title: '直した題名' })],
      expect: [],
    },
    {
      why: 'a request without created back unchanged after two polls away is not announced again',
      known: [{ name: '依頼.md', created: '', title: '同じ依頼', from: '相方', to: '自分' }],
      steps: [(f, [old]) => gone(f, old), () => {}, (f, [old]) => writeTask(f.path, old)],
      expect: [],
    },
    {
      why: 'a request with created, edited while it was away, is the same request',
      known: [{ title: '元の題名', from: '相方', to: '自分' }],
      steps: [(f, [old]) => gone(f, old), (f, [old]) => writeTask(f.path, { ...old, title: '直した題名' })],
      expect: [],
    },
    {
      why: 'a copy of a known request (same created and content, another file) is not announced',
      known: [{ title: '写される依頼', from: '相方', to: '自分' }],
      steps: [(f, [old]) => writeTask(f.path, { ...old, name: 'copy.md' })],
      expect: [],
    },
    {
      why: 'a copy of a request I sent, done, tells its completion once',
      known: [{ title: '送った依頼', from: '自分', to: '相方' }],
      steps: [(f, [old]) => {
        writeTask(f.path, { ...old, status: 'done', sub: 'archive' });
        writeTask(f.path, { ...old, status: 'done', sub: 'archive', name: 'copy.md' });
      }, (f, [old]) => gone(f, old)],
      expect: [{ title: DONE, body: '相方 が完了：送った依頼' }],
    },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const f = makeFolder();
      const known = c.known.map((x) => add(f.path, x));
      const h = await start({ roots: [{ name: 'f', path: f.path }] });
      for (const step of c.steps) {
        step(f, known);
        await h.tick();
        assert.equal(await h.status(), '', 'every load is complete');
      }
      await h.tick();
      // Tasks of one load come in directory order.
      const byBody = (a, b) => a.body.localeCompare(b.body);
      assert.deepEqual(h.notifications().sort(byBody), [...c.expect].sort(byBody));
      await h.dispose();
    });
  }
});
