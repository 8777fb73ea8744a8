// What the cards, the header and the suggestions look like at 320 pixels: nothing drawn over
// text, legible colours, the sizes of the header, text direction and the avatar letter.
import { before, after, afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { useBrowser, makeFolder, writeTask, openPage, CHROMIUM_ARGS } from './harness.mjs';

const start = useBrowser({ before, after, afterEach });

let seq = 0;
const task = (fields) => {
  seq += 1;
  return { name: `task_${seq}.md`, created: `2026-11-01T09:00:${String(seq % 60).padStart(2, '0')}+09:00`, ...fields };
};

const LONG_FROM = 'アレクサンドラ・ペトロヴナ';
const LONG_TO = '佐々木ひろみ・マーケティング部';

// Every item of each card's people row against its due chip: overlaps, and how far the chip's
// centre is from the row's centre (the alignment rule).
function chipOverlaps(h) {
  return h.page.$$eval('.task', (els) => els.map((el) => {
    const due = el.querySelector('.due').getBoundingClientRect();
    const row = el.querySelector('.people').getBoundingClientRect();
    const hits = [...el.querySelectorAll('.people > *')].filter((x) => {
      const r = x.getBoundingClientRect();
      return r.width > 0 && r.right > due.left && r.left < due.right && r.bottom > due.top && r.top < due.bottom;
    }).map((x) => x.textContent);
    return {
      title: el.querySelector('.title').textContent,
      hits,
      off: Math.abs((due.top + due.height / 2) - (row.top + row.height / 2)),
      chipInCard: due.right <= el.getBoundingClientRect().right,
    };
  }));
}

// Sets the viewport and waits for the page to see it. The browser dispatches the resize event on a
// frame of its own, in real time: the page clock may only run the frames that follow a resize
// (the alignment, the cards made for the new height) once the event has come, or they are never
// asked for.
async function resizeTo(h, width, height) {
  const resized = await h.page.evaluate(({ w, ht }) => {
    if (window.innerWidth === w && window.innerHeight === ht) return false;
    window.lookResized = false;
    window.addEventListener('resize', () => { window.lookResized = true; }, { once: true });
    return true;
  }, { w: width, ht: height });
  await h.page.setViewportSize({ width, height });
  for (let waited = 0; resized && !(await h.page.evaluate(() => window.lookResized)); waited += 10) {
    assert.ok(waited < 5000, `${width}×${height}: the page saw no resize event`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

test('the due chip keeps its place level with the people row, and no name runs under it', async (t) => {
  const cases = [
    { why: 'long names, due soon', from: LONG_FROM, to: LONG_TO, due: '2026-11-21' },
    { why: 'short names, overdue', from: '相方', to: '鈴木', due: '2026-11-02' },
    { why: 'no due date', from: LONG_FROM, to: '鈴木', due: '' },
    { why: 'one very long name', from: 'とても長い名前の人とても長い名前の人とても長い名前の人', to: '自分', due: '2026-12-24' },
  ];
  const f = makeFolder({ name: '共有フォルダ', tasks: cases.map((c) => task({ title: c.why, from: c.from, to: c.to, due: c.due })) });
  const h = await start({ roots: [{ name: '共有フォルダ', path: f.path }] });
  for (const width of [320, 600, 320]) {
    await resizeTo(h, width, 480);
    // The alignment follows a resize on the next frame.
    await h.advance(20);
    for (const m of await chipOverlaps(h)) {
      assert.deepEqual(m.hits, [], `${width}px, ${m.title}: nothing under the chip`);
      assert.ok(m.off < 1, `${width}px, ${m.title}: chip level with the people row (${m.off})`);
      assert.ok(m.chipInCard, `${width}px, ${m.title}: chip inside the card`);
    }
  }
  // A name too long for a line of its own is cut with an ellipsis, not clipped at the row's edge.
  const cut = await h.card('one very long name').locator('.people .name').first().evaluate((el) => {
    const s = getComputedStyle(el);
    return { ellipsis: s.textOverflow, within: el.getBoundingClientRect().right <= el.parentElement.getBoundingClientRect().right + 0.5 };
  });
  assert.deepEqual(cut, { ellipsis: 'ellipsis', within: true });
});

test('cards kept by a redraw are aligned again when the scroll bar comes and narrows the page', async () => {
  // Names of growing length: at the narrower width some people rows take another line. In a
  // browser that draws scroll bars (the test browser hides them by default).
  const names = Array.from({ length: 16 }, (_, i) => 'さ'.repeat(i + 1));
  const f = makeFolder({ name: '共有フォルダ', tasks: names.map((n, i) => task({ title: `名前${i}`, from: '相方', to: n, due: `2026-12-${String(i + 1).padStart(2, '0')}` })) });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, ignoreDefaultArgs: ['--hide-scrollbars'],
  });
  // Disposed whatever happens: its host process left running would keep the file from ending.
  let h = null;
  try {
    h = await openPage(browser, { roots: [{ name: '共有フォルダ', path: f.path }] });
    await resizeTo(h, 320, 3000);
    await h.advance(20);
    const look = () => h.page.evaluate(() => {
      const cards = [...document.querySelectorAll('#open .task')].slice(0, 16);
      for (const el of cards) el.seenByTest = (el.seenByTest || 0) + 1;
      return {
        width: document.documentElement.clientWidth,
        kept: cards.map((el) => el.seenByTest),
        rows: cards.map((el) => el.querySelector('.people').getBoundingClientRect().height),
      };
    });
    const first = await look();
    assert.equal(first.kept.length, names.length, 'every first card is made at this height');
    // The later tasks come with a poll, drawn below the first cards, which stay as they are.
    for (let i = 0; i < 60; i += 1) writeTask(f.path, task({ title: `後${i}`, from: '相方', to: '自分', due: '2027-01-01' }));
    await h.tick();
    await h.advance(20);
    const then = await look();
    assert.ok(then.width < first.width, `the scroll bar takes room: ${first.width} -> ${then.width}`);
    assert.deepEqual(then.kept, first.kept.map((n) => n + 1), 'the first cards were kept');
    assert.notDeepEqual(then.rows, first.rows, 'some people rows took another line');
    for (const m of (await chipOverlaps(h)).slice(0, 16)) {
      assert.deepEqual(m.hits, [], `${m.title}: nothing under the chip`);
      assert.ok(m.off < 1, `${m.title}: chip level with the people row (${m.off})`);
    }
  } finally {
    if (h) await h.dispose();
    await browser.close();
  }
});

// Colour texts as getComputedStyle gives them: rgb()/rgba() or color(srgb r g b / a).
function parseColor(text) {
  let m = /^rgba?\(([^)]+)\)$/.exec(text);
  if (m) {
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0] / 255, g: p[1] / 255, b: p[2] / 255, a: p.length > 3 ? p[3] : 1 };
  }
  m = /^color\(srgb ([^)]+)\)$/.exec(text);
  if (m) {
    const p = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  }
  throw new Error(`unreadable colour ${text}`);
}

const over = (top, under) => ({
  r: top.r * top.a + under.r * (1 - top.a),
  g: top.g * top.a + under.g * (1 - top.a),
  b: top.b * top.a + under.b * (1 - top.a),
  a: 1,
});

// WCAG 2 relative luminance and contrast ratio.
const lum = (c) => {
  const ch = (v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
};
const contrast = (a, b) => {
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

test('the due-soon chip: #b45309 in the light theme, at least 4.5:1 against its tint in the dark', async (t) => {
  const f = makeFolder({ tasks: [task({ title: 'まもなく', from: '相方', to: '自分', due: '2026-11-21' })] });
  const cases = [
    { theme: 'light', scheme: 'light', text: 'rgb(180, 83, 9)' },
    { theme: 'dark', scheme: 'light', min: 4.5 },
    { theme: 'system', scheme: 'dark', min: 4.5 },
  ];
  for (const c of cases) {
    await t.test(`${c.theme} on a ${c.scheme} system`, async () => {
      const h = await start({ roots: [{ name: 'f', path: f.path }], colorScheme: c.scheme, storage: { 'jorvel.theme': JSON.stringify(c.theme) } });
      const s = await h.card('まもなく').evaluate((el) => {
        const due = getComputedStyle(el.querySelector('.due'));
        return { text: due.color, tint: due.backgroundColor, card: getComputedStyle(el).backgroundColor, soon: el.classList.contains('soon') };
      });
      assert.equal(s.soon, true);
      const ground = over(parseColor(s.tint), parseColor(s.card));
      const ratio = contrast(over(parseColor(s.text), ground), ground);
      if (c.text) assert.equal(s.text, c.text);
      if (c.min) assert.ok(ratio >= c.min, `contrast ${ratio.toFixed(2)}:1 (${JSON.stringify(s)})`);
      await h.dispose();
    });
  }
});

test('header sizes: ⚙ 28 × 28, header 53 pixels, tabs whole with the scroll bar shown', async () => {
  // Enough folders with long names that the tab bar overflows and shows its scroll bar, in a
  // browser that draws scroll bars (the test browser hides them by default).
  const roots = Array.from({ length: 6 }, (_, i) => ({ name: `長いフォルダ名その${i + 1}`, path: makeFolder().path }));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, ignoreDefaultArgs: ['--hide-scrollbars'],
  });
  let m;
  try {
    const h = await openPage(browser, { roots });
    m = await measureHeader(h);
    await h.dispose();
  } finally {
    await browser.close();
  }
  assert.deepEqual(m.gear, [28, 28]);
  assert.equal(m.header, 53);
  assert.equal(m.overflow, true);
  assert.ok(m.scrollBar > 0, 'the scroll bar takes layout space here');
  for (const tab of m.tabs) assert.deepEqual(tab, { height: 28, whole: true });
});

function measureHeader(h) {
  return h.page.evaluate(() => {
    const r = (el) => el.getBoundingClientRect();
    const bar = document.getElementById('tabs');
    const top = r(bar).top + bar.clientTop;
    return {
      gear: [r(document.getElementById('btnSettings')).width, r(document.getElementById('btnSettings')).height],
      header: r(document.querySelector('header')).height,
      overflow: bar.scrollWidth > bar.clientWidth,
      scrollBar: bar.offsetHeight - bar.clientHeight,
      tabs: [...bar.querySelectorAll('.tab')].map((el) => ({
        height: r(el).height,
        whole: r(el).top >= top - 0.5 && r(el).bottom <= top + bar.clientHeight + 0.5,
      })),
    };
  });
}

test('suggestions cut the reading before the name', async (t) => {
  const cases = [
    { why: 'a name that fits with little room left', member: { name: '佐々木ひろ', yomi: 'ささきひろみ', icon: '🐶' }, nameCut: false, yomi: 'hidden' },
    { why: 'a short name and a long reading', member: { name: '佐藤', yomi: 'さとうさとうさとうさとうさとう', icon: '' }, nameCut: false, yomi: 'shown' },
    { why: 'a name longer than the list', member: { name: 'アレクサンドラ・ペトロヴナ・イワノワ', yomi: 'あれくさんどら', icon: '🌸' }, nameCut: true, yomi: 'hidden' },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const f = makeFolder({ members: [c.member] });
      const h = await start({ roots: [{ name: 'f', path: f.path }] });
      await h.page.click('#btnNew');
      await h.settle();
      const m = await h.page.$eval('#sugTo .item', (el) => {
        const nm = el.querySelector('.nm');
        const yomi = el.querySelector('.yomi');
        const box = el.getBoundingClientRect();
        const y = yomi.getBoundingClientRect();
        return {
          nameCut: nm.scrollWidth > nm.clientWidth,
          nameInside: nm.getBoundingClientRect().right <= box.right,
          // The reading either shows at least a few characters on the name's line, or not at all.
          yomi: y.top >= box.bottom - 1 ? 'hidden' : y.width >= 24 && Math.abs(y.bottom - nm.getBoundingClientRect().bottom) < 4 ? 'shown' : `sliver ${y.width}`,
          height: box.height,
        };
      });
      assert.equal(m.nameCut, c.nameCut, JSON.stringify(m));
      assert.equal(m.nameInside, true);
      assert.equal(m.yomi, c.yomi, JSON.stringify(m));
      assert.ok(m.height < 40, `one line: ${m.height}`);
      await h.dispose();
    });
  }
});

test('texts in right-to-left scripts run right to left, others left to right', async (t) => {
  const cases = [
    { why: 'Hebrew', text: 'בקשה חשובה מאוד לצוות', dir: 'rtl' },
    { why: 'Arabic', text: 'طلب مهم جدا للفريق', dir: 'rtl' },
    { why: 'Japanese', text: '請求書の送付', dir: 'ltr' },
  ];
  for (const c of cases) {
    await t.test(c.why, async () => {
      const f = makeFolder({
        tasks: [task({ title: c.text, from: c.text, to: c.text, body: c.text })],
        members: [{ name: c.text, yomi: c.text, icon: '' }],
      });
      const h = await start({ roots: [{ name: c.text, path: f.path }] });
      const dirs = (sel) => h.page.$$eval(sel, (els) => els.map((el) => getComputedStyle(el).direction));
      for (const sel of ['#open .title', '#open .people .name', '#open .src', '#open .note', '#tabs .tab:not([data-key="all"])']) {
        const got = await dirs(sel);
        assert.ok(got.length > 0, sel);
        assert.deepEqual(got, got.map(() => c.dir), sel);
      }
      await h.page.click('#btnNew');
      await h.settle();
      assert.deepEqual(await dirs('#sugTo .nm'), [c.dir], 'suggested name');
      await h.page.keyboard.press('Escape');
      await h.page.click('#btnSettings');
      await h.settle();
      assert.deepEqual(await dirs('#rootList .rname'), [c.dir], 'folder name field');
      await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
      await h.settle();
      assert.deepEqual(await dirs('#memberRows .mname'), [c.dir], 'member row');
      await h.dispose();
    });
  }
});

test('the avatar shows the first grapheme of the name', async () => {
  const cases = [
    { name: '🇯🇵 チーム', letter: '🇯🇵' },
    { name: '👨‍👩‍👧 家族', letter: '👨‍👩‍👧' },
    { name: '👍🏽いいね', letter: '👍🏽' },
    { name: 'e\u0301mile', letter: 'e\u0301' },
    { name: '𠮷野', letter: '𠮷' },
    { name: ' 佐藤 ', letter: '佐' },
    { name: '', letter: '?' },
    { name: '   ', letter: '' },
  ];
  const f = makeFolder({ tasks: cases.map((c, i) => task({ title: `t${i}`, from: c.name, to: '自分', due: `2026-12-${String(i + 10)}` })) });
  const h = await start({ roots: [{ name: 'f', path: f.path }] });
  const got = await h.page.$$eval('#open .task', (els) => els.map((el) => el.querySelector('.av').textContent));
  assert.deepEqual(got, cases.map((c) => c.letter));
});
