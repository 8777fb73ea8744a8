// Writes PNGs of the 320 × 480 window to build/screenshots/ (or SCREENSHOT_DIR) for people to look
// at: the lists with open, due-soon, overdue and done cards (long names beside a due chip, source
// tags), the form with suggestions (a long name and reading), both panes of the settings sheet and
// the first-run sheet, each in the light and the dark theme.
// Run: node tests/page/screenshots.mjs (needs dispatch-stdio, like the page tests).
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, makeFolder, removeTempDirs, sleep, REPO } from './harness.mjs';

const OUT = process.env.SCREENSHOT_DIR || path.join(REPO, 'build/screenshots');
fs.mkdirSync(OUT, { recursive: true });

let n = 0;
const t = (fields) => {
  n += 1;
  return { name: `task_2026110${n}_x${n}.md`, created: `2026-11-0${n}T09:00:00+09:00`, ...fields };
};

function folders() {
  const team = makeFolder({
    name: 'デザイン',
    tasks: [
      t({ from: 'アレクサンドラ・ペトロヴナ', to: '佐々木ひろみ・マーケティング部', title: '展示会ブースの最終レイアウト確認', due: '2026-11-20' }),
      t({ from: '相方', to: '自分', title: '請求書の送付', due: '2026-11-18', ref: 'https://example.com/invoice' }),
      t({ from: 'デザイナー', to: '自分', title: 'LPのバナー3案', due: '2026-11-21', ref: 'https://example.com/brief', body: '冒頭の色味は前回と同じで' }),
      t({ from: '自分', to: '相方', title: '素材フォルダ整理', due: '' }),
      t({ from: '自分', to: 'デザイナー', title: 'ロゴの最終確認', due: '2026-12-05', ref: 'assets/logo.ai' }),
      t({ from: '相方', to: '自分', title: '先月の議事録', due: '2026-11-02', status: 'done' }),
    ],
    members: [
      { name: '自分', yomi: 'じぶん', icon: '🙂' }, { name: '相方', yomi: 'あいかた', icon: '🐶' },
      { name: 'デザイナー', yomi: 'でざいなー', icon: '🎨' }, { name: '佐藤', yomi: 'さとう', icon: '' },
      { name: '佐々木ひろ', yomi: 'ささきひろ', icon: '🐶' },
      { name: 'アレクサンドラ・ペトロヴナ', yomi: 'あれくさんどら', icon: '🌸' },
    ],
  });
  const home = makeFolder({ name: '個人', tasks: [t({ from: '自分', to: '自分', title: '確定申告の書類', due: '2026-11-30' })] });
  return [{ name: 'デザイン', path: team.path }, { name: '個人', path: home.path }];
}

const browser = await launchBrowser();
const written = [];
try {
  for (const theme of ['light', 'dark']) {
    const roots = folders();
    const shot = async (h, name) => {
      const file = path.join(OUT, `${name}-${theme}.png`);
      await h.advance(50);
      // CSS transitions (the sheets' rise-in) run on real time, not on the paused page clock.
      await sleep(600);
      await h.page.screenshot({ path: file });
      written.push(file);
    };
    let h = await openPage(browser, { roots, colorScheme: theme, storage: { 'jorvel.theme': JSON.stringify(theme) } });
    await shot(h, 'lists');

    await h.page.click('#btnNew');
    await h.settle();
    await h.page.fill('#fTo', 'さ');
    await h.page.keyboard.press('ArrowDown');
    await h.page.click('#fColor button:nth-child(3)');
    await h.page.focus('#fTo');
    await h.page.keyboard.press('ArrowDown');
    await shot(h, 'form');
    await h.page.keyboard.press('Escape');
    await h.page.keyboard.press('Escape');

    await h.page.click('#btnSettings');
    await h.settle();
    await shot(h, 'settings-general');
    await h.page.locator('#settingsTabs button', { hasText: 'メンバー' }).click();
    await h.settle();
    await shot(h, 'settings-members');
    await h.dispose();

    h = await openPage(browser, { roots, me: null, colorScheme: theme, storage: { 'jorvel.theme': JSON.stringify(theme) } });
    await shot(h, 'welcome');
    await h.dispose();
  }
} finally {
  await browser.close();
  removeTempDirs();
}
for (const f of written) console.log(f);
