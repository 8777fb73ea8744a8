// A storage folder on a mount that stops answering: the host answers its commands with a timeout
// error after its bound (shortened here), and the page treats that like any folder whose listing
// failed. The dispatcher runs with a preloaded shim: opening files under a folder named
// "stuck-folder" waits while "stuck-folder.hold" stands beside it.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser, makeFolder, writeTask, DISPATCH_STDIO } from './harness.mjs';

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
