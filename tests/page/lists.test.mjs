// Tabs, the order of the open list, due marks, card colours, opening cards, and what the page
// does with hostile texts and link targets from a shared folder.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, makeFolder } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

let seq = 0;
const task = (fields) => {
  seq += 1;
  return { from: '相方', to: '自分', created: `2026-11-01T10:00:${String(seq % 60).padStart(2, '0')}+09:00`, name: `task_${seq}.md`, ...fields };
};

test('open list: due order, stable among equals, undated next, letters last; done list unsorted', async () => {
  // One task per folder: the load order is then the order of the folders.
  const specs = [
    task({ title: '一番目', due: '2026-11-14' }),
    task({ title: '11/20', due: '2026-11-20' }),
    task({ title: '未定A', due: '' }),
    task({ title: '二番目', due: '2026-11-14' }),
    task({ title: 'いつか', due: 'someday' }),
    task({ title: '未定B', due: '' }),
    task({ title: '済みZ', due: '2026-01-01', status: 'done' }),
    task({ title: '済みA', due: '2026-12-31', status: 'done' }),
  ];
  const folders = specs.map((s, i) => makeFolder({ name: `f${i}`, tasks: [s] }));
  const h = await start({ roots: folders.map((f) => ({ name: f.name, path: f.path })) });
  assert.deepEqual(await h.titles('open'), ['一番目', '二番目', '11/20', '未定A', '未定B', 'いつか']);
  assert.deepEqual(await h.titles('done'), ['済みZ', '済みA']);
});

test('due marks follow the UTC calendar: 08:00 on 21 November in Tokyo is still the 20th', async () => {
  const f = makeFolder({
    tasks: [
      task({ title: 'd19', due: '2026-11-19' }), task({ title: 'd20', due: '2026-11-20' }),
      task({ title: 'd21', due: '2026-11-21' }), task({ title: 'd22', due: '2026-11-22' }),
      task({ title: 'd23', due: '2026-11-23' }), task({ title: 'none', due: '' }),
      task({ title: 'odd', due: 'next week' }),
      task({ title: 'past-done', due: '2026-11-01', status: 'done' }),
    ],
  });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  const cards = Object.fromEntries([...await h.cards('open'), ...await h.cards('done')].map((c) => [c.title, c]));
  const expect = {
    d19: { due: '🗓 期限切れ・2026-11-19', over: true, soon: false, color: '#f0595b' },
    d20: { due: '🗓 まもなく・2026-11-20', over: false, soon: true, color: '#f6b94c' },
    d21: { due: '🗓 まもなく・2026-11-21', over: false, soon: true, color: '#f6b94c' },
    d22: { due: '🗓 まもなく・2026-11-22', over: false, soon: true, color: '#f6b94c' },
    d23: { due: '🗓 2026-11-23', over: false, soon: false, color: '#8e8e93' },
    none: { due: '🗓 期限なし', over: false, soon: false, color: '#8e8e93' },
    odd: { due: '🗓 next week', over: false, soon: false, color: '#8e8e93' },
    'past-done': { due: '🗓 2026-11-01', over: false, soon: false, color: '#8e8e93' },
  };
  for (const [title, e] of Object.entries(expect)) {
    const c = cards[title];
    assert.ok(c, `card ${title}`);
    assert.deepEqual({ due: c.due, over: c.over, soon: c.classes.includes('soon'), color: c.color }, e, title);
  }
  const done = cards['past-done'];
  assert.equal(done.checked, true);
  assert.ok(done.classes.includes('done'));
  const look = await h.card('past-done', 'done').evaluate((el) => ({
    opacity: getComputedStyle(el).opacity,
    line: getComputedStyle(el.querySelector('.title')).textDecorationLine,
  }));
  assert.deepEqual(look, { opacity: '0.55', line: 'line-through' });
  const over = await h.card('d19').locator('.due').evaluate((el) => ({ color: getComputedStyle(el).color, weight: getComputedStyle(el).fontWeight }));
  assert.deepEqual(over, { color: 'rgb(229, 72, 77)', weight: '700' });
});

test('tabs: filter, source tags, a stale active folder resets to すべて', async () => {
  const a = makeFolder({ name: 'alpha', tasks: [task({ title: 'A1' })] });
  const b = makeFolder({ name: 'beta', tasks: [task({ title: 'B1' })] });
  const roots = [{ name: 'アルファ', path: a.path }, { name: 'ベータ', path: b.path }];
  const h = await start({ roots, storage: { 'jorvel.active': JSON.stringify('/no/longer/registered') } });
  assert.deepEqual(await h.tabs(), [
    { key: 'all', label: 'すべて', active: true },
    { key: a.path, label: 'アルファ', active: false },
    { key: b.path, label: 'ベータ', active: false },
  ]);
  assert.equal(await h.storageJson('jorvel.active'), 'all');
  assert.deepEqual((await h.cards()).map((c) => c.src), ['アルファ', 'ベータ']);

  await h.page.click(`#tabs .tab[data-key="${b.path}"]`);
  assert.deepEqual(await h.titles(), ['B1']);
  assert.deepEqual((await h.cards()).map((c) => c.src), [null], 'no source tag on a folder tab');
  assert.equal(await h.storageJson('jorvel.active'), b.path);
  assert.equal(h.callsOf('list_tasks').length, 2, 'a tab choice reloads nothing');

  // The choice survives a reload of the page.
  await h.load();
  assert.deepEqual((await h.tabs()).filter((x) => x.active).map((x) => x.key), [b.path]);
});

test('no folder registered: empty tab bar, 追加 disabled, empty box', async () => {
  const h = await start({ roots: [] });
  assert.deepEqual(await h.tabs(), []);
  assert.equal(await h.page.isDisabled('#btnNew'), true);
  assert.equal(await h.page.locator('#open .empty').count(), 1);
  assert.match(await h.page.textContent('#open .empty'), /未完了の依頼はありません/);
});

test('colour cycling through the palette, from the automatic colours and from a foreign colour', async () => {
  const f = makeFolder({
    tasks: [task({ title: 'grey', due: '' }), task({ title: 'amber', due: '2026-11-21' }),
      task({ title: 'red', due: '2026-11-10' }), task({ title: 'custom', due: '' })],
  });
  const customKey = `${f.path}|inbox/${f.files[3].split('/')[1]}`;
  const h = await start({ roots: [{ name: 'f', path: f.path }], storage: { 'jorvel.colors': { [customKey]: '#123456' } } });
  const clickSwatch = async (title) => {
    const sw = h.card(title).locator('.swatch');
    const box = await sw.boundingBox();
    // below the checkbox, still inside the colour block
    await sw.click({ position: { x: 3, y: box.height - 2 } });
    await h.settle();
    return (await h.cards()).find((c) => c.title === title).color;
  };
  assert.equal((await h.cards()).find((c) => c.title === 'custom').color, '#123456');
  assert.equal(await clickSwatch('custom'), '#f6b94c', 'a colour outside the palette restarts it');
  assert.equal(await clickSwatch('amber'), '#2fbf7a');
  assert.equal(await clickSwatch('red'), '#4f7bf2');
  const seen = [];
  for (let i = 0; i < 7; i += 1) seen.push(await clickSwatch('grey'));
  assert.deepEqual(seen, ['#f6b94c', '#2fbf7a', '#f0595b', '#4f7bf2', '#a06cf0', '#8e8e93', '#f6b94c']);
  const greyKey = (await h.cards()).find((c) => c.title === 'grey').key;
  assert.equal(greyKey, `${f.path}|${f.files[0]}`);
  const stored = await h.storageJson('jorvel.colors');
  assert.equal(stored[greyKey], '#f6b94c');
  assert.equal(stored[customKey], '#f6b94c');

  // The checkbox changes no colour; the done card has a new key and so its automatic colour,
  // and reopening brings the saved colour back.
  await h.card('grey').locator('input[type=checkbox]').click();
  await h.settle();
  const done = (await h.cards('done')).find((c) => c.title === 'grey');
  assert.equal(done.key, `${f.path}|archive/${f.files[0].split('/')[1]}`);
  assert.equal(done.color, '#8e8e93');
  assert.equal((await h.storageJson('jorvel.colors'))[greyKey], '#f6b94c');
  await h.card('grey', 'done').locator('input[type=checkbox]').click();
  await h.settle();
  assert.equal((await h.cards()).find((c) => c.title === 'grey').color, '#f6b94c');
});

test('opening a card when an item is hidden', async (t) => {
  const f = makeFolder({ tasks: [task({ title: 'note card', body: '一行目\n二行目', ref: 'https://example.com/x' })] });
  const roots = [{ name: 'f', path: f.path }];

  await t.test('all items shown: nothing to open', async () => {
    const h = await start({ roots });
    await h.card('note card').locator('.title').click();
    await h.settle();
    const [c] = await h.cards();
    assert.equal(c.classes.includes('clickable'), false);
    assert.equal(c.classes.some((x) => x.startsWith('hide-')), false);
    assert.equal(await h.card('note card').locator('.note').innerText(), '一行目\n二行目');
    await h.dispose();
  });

  await t.test('show saved without note: hidden notes, clickable cards, open and close', async () => {
    const h = await start({ roots, storage: { 'jorvel.show': { people: true, due: true, ref: true } } });
    let [c] = await h.cards();
    assert.deepEqual(c.classes.filter((x) => x.startsWith('hide-') || x === 'clickable'), ['hide-note', 'clickable']);
    assert.equal(await h.card('note card').locator('.note').isVisible(), false);

    // The link and the checkbox do not open the card.
    await h.page.evaluate(() => { for (const a of document.querySelectorAll('#open a')) a.addEventListener('click', (e) => e.preventDefault()); });
    await h.card('note card').locator('a').click();
    await h.settle();
    [c] = await h.cards();
    assert.ok(c.classes.includes('hide-note'), 'a click on the link does not open the card');

    await h.card('note card').locator('.title').click();
    await h.settle();
    [c] = await h.cards();
    assert.deepEqual(c.classes.filter((x) => x.startsWith('hide-') || x === 'clickable'), ['clickable']);
    assert.equal(await h.card('note card').locator('.note').isVisible(), true);

    // Survives a tab change, closes on a second click.
    await h.page.click(`#tabs .tab[data-key="${f.path}"]`);
    [c] = await h.cards();
    assert.equal(c.classes.includes('hide-note'), false);
    await h.card('note card').locator('.due').click();
    await h.settle();
    [c] = await h.cards();
    assert.ok(c.classes.includes('hide-note'));
    await h.dispose();
  });
});

test('hostile texts are shown as text and run nothing', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const f = makeFolder({
    name: 'evil',
    tasks: [task({ title: `${evil}&amp;'"`, from: evil, to: `<b>${evil}</b>`, body: `${evil}\n<script>window.__pwned=2</script>`, ref: 'x" onmouseover="window.__pwned=3' })],
  });
  const h = await start({ roots: [{ name: `<svg onload="window.__pwned=4">`, path: f.path }] });
  await h.page.mouse.move(100, 150);
  await h.advance(100);
  const card = h.card('<img');
  assert.equal(await card.locator('.title').textContent(), `${evil}&amp;'"`);
  assert.equal(await card.locator('.note').textContent(), `${evil}\n<script>window.__pwned=2</script>`);
  assert.equal(await card.locator('.src').textContent(), '<svg onload="window.__pwned=4">');
  assert.ok((await card.locator('.people').textContent()).includes(`<b>${evil}</b>`));
  assert.equal(await h.page.locator('#open img, #open svg, #open script, #open b, #tabs svg').count(), 0);
  assert.equal(await card.locator('a').getAttribute('href'), 'x" onmouseover="window.__pwned=3');
  assert.equal(await card.locator('a').getAttribute('onmouseover'), null);
  assert.equal((await h.tabs())[1].label, '<svg onload="window.__pwned=4">');
  assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
});

test('reference links: only safe schemes are live links', async () => {
  const refs = {
    dead: ['javascript:window.__pwned=1', ' JavaScript:window.__pwned=1', 'java\tscript:window.__pwned=1',
      'JAVASCRIPT:window.__pwned=1', 'data:text/html,<b>x</b>', 'vbscript:msgbox(1)', '\u0001javascript:window.__pwned=1'],
    live: ['https://example.com/brief', 'http://example.com/a?b=c', 'mailto:someone@example.com',
      'file:///home/user/doc.pdf', 'assets/', '資料/見積.xlsx', '[仕様](docs/spec.md)'],
  };
  const all = [...refs.dead, ...refs.live];
  const f = makeFolder({ tasks: all.map((ref, i) => task({ title: `ref${String(i).padStart(2, '0')}`, ref, due: `2026-12-${String(i + 1).padStart(2, '0')}` })) });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  const rows = await h.page.$$eval('#open .task', (els) => els.map((el) => {
    const a = el.querySelector('a');
    return {
      title: el.querySelector('.title').textContent,
      text: el.querySelector('.extra')?.textContent ?? '',
      href: a ? a.getAttribute('href') : null,
      target: a ? a.getAttribute('target') : null,
      rel: a ? a.getAttribute('rel') : null,
      linkText: a ? a.textContent : null,
    };
  }));
  assert.equal(rows.length, all.length);
  all.forEach((ref, i) => {
    const row = rows[i];
    if (refs.dead.includes(ref)) {
      assert.equal(row.href, null, `no link for ${JSON.stringify(ref)}`);
      assert.ok(row.text.includes(`📎 ${ref}`), `text kept for ${JSON.stringify(ref)}: ${JSON.stringify(row.text)}`);
    } else {
      assert.deepEqual({ href: row.href, target: row.target, rel: row.rel, text: row.linkText },
        { href: ref, target: '_blank', rel: 'noopener', text: `📎 ${ref}` }, ref);
    }
  });
  // Clicking a dead reference runs nothing.
  await h.card('ref00').locator('.extra').click();
  await h.settle();
  assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
});

test('alignment: the due chip sits level with the people row, the checkbox on the head line', async () => {
  const f = makeFolder({ tasks: [task({ title: '並び', due: '2026-11-25', body: '長いメモ\n二行目\n三行目', ref: 'https://example.com/a' }),
    task({ title: '二枚目', due: '' })] });
  const measure = (h) => h.page.$$eval('#open .task', (els) => els.map((el) => {
    const mid = (r) => r.top + r.height / 2;
    const r = (sel) => el.querySelector(sel).getBoundingClientRect();
    const head = r('.head');
    const body = getComputedStyle(el.querySelector('.body'));
    const headOnly = parseFloat(body.paddingTop) + head.height + parseFloat(body.paddingBottom);
    const peopleShown = r('.people').height > 0;
    return {
      chipOffPeople: peopleShown ? Math.abs(mid(r('.due')) - mid(r('.people'))) : null,
      chipTop: el.querySelector('.due').style.top,
      boxOffHead: Math.abs(mid(r('input[type=checkbox]')) - (el.getBoundingClientRect().top + headOnly / 2)),
    };
  }));
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  for (const m of await measure(h)) {
    assert.ok(m.chipOffPeople < 1, `chip level with the people row: ${JSON.stringify(m)}`);
    assert.ok(m.boxOffHead < 1, `checkbox centred on the head line: ${JSON.stringify(m)}`);
  }
  await h.page.click('#btnSettings');
  await h.page.locator('#showList > *', { hasText: '誰から誰へ' }).click();
  await h.page.click('#btnClose');
  await h.settle();
  for (const m of await measure(h)) {
    assert.equal(m.chipOffPeople, null);
    assert.equal(m.chipTop, '0px', 'with the people row hidden the chip stays on the head line');
    assert.ok(m.boxOffHead < 1);
  }
});

test('the vertical wheel scrolls an overflowing tab bar sideways, and only then', async () => {
  const roots = Array.from({ length: 8 }, (_, i) => ({ name: `長いフォルダ名その${i + 1}`, path: makeFolder({ name: `w${i}` }).path }));
  const h = await start({ roots });
  await h.page.hover('#tabs .tab:nth-child(2)');
  const before = await h.page.$eval('#tabs', (el) => el.scrollLeft);
  await h.page.mouse.wheel(0, 60);
  await h.advance(50);
  assert.equal(await h.page.$eval('#tabs', (el) => el.scrollLeft), before + 60);

  const few = await start({ roots: [{ name: '短', path: roots[0].path }] });
  const prevented = await few.page.evaluate(() => {
    const e = new WheelEvent('wheel', { deltaY: 60, bubbles: true, cancelable: true });
    document.getElementById('tabs').dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, false, 'a tab bar that fits leaves the wheel to the web view');
  const sideways = await h.page.evaluate(() => {
    const e = new WheelEvent('wheel', { deltaY: 60, deltaX: 5, bubbles: true, cancelable: true });
    document.getElementById('tabs').dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(sideways, false, 'a wheel with a horizontal part is left alone');
});

test('a task with an unusual status is listed as open and ticking it completes it', async () => {
  const f = makeFolder({ tasks: [task({ title: '確認待ち', status: 'review' })] });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  const [c] = await h.cards();
  assert.deepEqual({ title: c.title, checked: c.checked }, { title: '確認待ち', checked: false });
  await h.card('確認待ち').locator('input[type=checkbox]').click();
  await h.settle();
  assert.deepEqual(h.callsOf('archive_task').map((x) => x.args), [{ root: f.path, file: f.files[0] }]);
  assert.deepEqual(await h.titles('done'), ['確認待ち']);
});
