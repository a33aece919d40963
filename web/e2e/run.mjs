// The browser client end to end, in chromium against the real server:
//   node web/e2e/run.mjs PATH_TO_CORVANTA_BINARY
// Exits 77 (skipped) when chromium or the built client is missing.
import { copyFileSync, existsSync, mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, SOURCE_DIR, findChromium, makeWorkdir, startServer, writeFile } from './harness.mjs';

const SKIP = 77;
const FIRST_PASSWORD = 'first-pass-123';
const NEW_PASSWORD = 'second-pass-456';

const binary = process.argv[2] && resolve(process.argv[2]);
const executablePath = findChromium();
if (!executablePath) {
  console.log('SKIP: chromium not found on PATH (set CORVANTA_CHROMIUM to its path); browser tests not run');
  process.exit(SKIP);
}
if (!existsSync(join(SOURCE_DIR, 'web/dist/index.html'))) {
  console.log('SKIP: web/dist is not built (make build builds it); browser tests not run');
  process.exit(SKIP);
}
if (!binary || !existsSync(binary)) {
  console.error(`usage: node run.mjs PATH_TO_CORVANTA (got ${binary})`);
  process.exit(2);
}

function check(cond, message) {
  if (!cond) throw new Error(message);
}

// Checks a condition that becomes true once the page has caught up (bounded: 10 s).
async function checkSoon(probe, message) {
  for (let i = 0; i < 200; i++) {
    if (await probe()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(message);
}

const work = makeWorkdir(['long_av.mp4', 'video_only.mkv']);
writeFile(join(work.media, 'long_av.en.srt'), '1\n00:00:00,000 --> 00:00:01,500\nHello\n');
// A series folder beside the clips: two episodes of season 1, one of season 2.
const showDir = join(work.dir, 'show');
mkdirSync(showDir);
for (const name of ['Show.S01E01.mkv', 'Show.S01E02.mkv', 'Show.S02E01.mkv']) {
  copyFileSync(join(work.media, 'video_only.mkv'), join(showDir, name));
}
// One more file than a page of the grid holds.
const manyDir = join(work.dir, 'many');
mkdirSync(manyDir);
for (let i = 1; i <= 25; i++) copyFileSync(join(work.media, 'video_only.mkv'), join(manyDir, `Clip ${i}.mkv`));
// The fallback password makes the seeded administrator change it at first sign-in.
const server = await startServer(binary, work.dir, { CORVANTA_SECRETS_ADMIN_INITIAL_PASSWORD: FIRST_PASSWORD });
const browser = await chromium.launch({ executablePath, args: CHROMIUM_ARGS });
const context = await browser.newContext({ locale: 'en-US' });
const page = await context.newPage();
page.setDefaultTimeout(15000);

const addresses = [];
page.on('framenavigated', (f) => f === page.mainFrame() && addresses.push(f.url()));
const requests = [];
page.on('request', (r) => requests.push(r));
const wsFrames = [];
const wsUrls = [];
page.on('websocket', (ws) => {
  wsUrls.push(ws.url());
  ws.on('framereceived', (f) => wsFrames.push(String(f.payload)));
});

const nav = (name = 'Main') => page.getByRole('navigation', { name });
const session = () => page.evaluate(() => JSON.parse(localStorage.getItem('corvanta.session')));
async function apiCall(method, path, body) {
  const s = await session();
  const headers = { Authorization: `Bearer ${s.access}`, 'Content-Type': 'application/json' };
  const res = await fetch(server.base + path, { method, headers, body: body && JSON.stringify(body) });
  return res.json();
}
const apiGet = (path) => apiCall('GET', path);
const videoTime = () => page.locator('video').evaluate((v) => v.currentTime);
async function waitPlaying(mode, beyond) {
  await page.locator(`video[data-mode="${mode}"]`).waitFor();
  await page.waitForFunction((t) => document.querySelector('video').currentTime > t, beyond, { timeout: 45000 });
}

let clips = {};
let library = null;

const steps = [
  ['sign in as the seeded administrator and change the forced password', async () => {
    await page.goto(server.base + '/');
    await page.getByLabel('Username').fill('admin');
    await page.getByLabel('Password').fill(FIRST_PASSWORD);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByRole('heading', { name: 'Change password' }).waitFor();
    await page.getByLabel('Current password').fill(FIRST_PASSWORD);
    await page.getByLabel('New password').fill(NEW_PASSWORD);
    await page.getByRole('button', { name: 'Change password' }).click();
    for (const name of ['Home', 'Favourites', 'History', 'Playlists', 'Administration']) {
      await nav().getByRole('link', { name, exact: true }).waitFor();
    }
  }],
  ['create a library of generated clips and follow the scan live', async () => {
    await nav().getByRole('link', { name: 'Administration' }).click();
    await page.getByLabel('Name').fill('Clips');
    await page.getByLabel('Folder').fill(work.media);
    await page.getByRole('button', { name: 'Create library' }).click();
    const row = page.getByRole('row').filter({ has: page.getByRole('link', { name: 'Clips', exact: true }) });
    await row.getByRole('button', { name: 'Scan' }).click();
    await row.getByRole('status').filter({ hasText: 'Scan finished: 2 files seen, 2 stored, 2 probed' }).waitFor();
    await row.locator('button:not([disabled])', { hasText: 'Scan' }).waitFor(); // done listening
    library = (await apiGet('/api/libraries')).find((l) => l.name === 'Clips');
    const scans = wsFrames.map((f) => JSON.parse(f)).filter((e) => e.topic === 'scan');
    // The page showed progress from these while the scan request was still running.
    check(scans.some((e) => e.payload.library_id === library.id && e.payload.path), `no per-file scan event: ${wsFrames}`);
    check(wsUrls.every((u) => u.includes('/api/ws?token=')), `socket without token: ${wsUrls}`);
    const items = (await apiGet(`/api/libraries/${library.id}/media`)).items;
    clips = Object.fromEntries(items.map((m) => [m.path.split('/').pop(), m]));
    check(clips['long_av.mp4'] && clips['video_only.mkv'], `unexpected media: ${Object.keys(clips)}`);
  }],
  ['open the library from home and play an mp4 directly', async () => {
    const av = clips['long_av.mp4'];
    await nav().getByRole('link', { name: 'Home' }).click();
    await page.getByRole('link', { name: 'Clips', exact: true }).click();
    await page.getByRole('link', { name: av.title, exact: true }).click();
    await page.getByRole('heading', { name: av.title }).waitFor();
    await page.getByRole('button', { name: 'Play', exact: true }).click();
    await waitPlaying('direct', 0.6);
    const stream = requests.find((r) => r.url().includes(`/api/stream/${av.id}`));
    check(stream && stream.url().includes('token='), 'direct stream address carries no token');
    check((await page.locator('video track').count()) === 1, 'sidecar subtitle track missing');
    const saved = page.waitForResponse((r) => r.url().endsWith('/api/history') && r.request().method() === 'POST');
    await page.locator('video').evaluate(async (v) => {
      v.currentTime = 6;
      await new Promise((r) => v.addEventListener('seeked', r, { once: true }));
      v.pause();
    });
    check((await saved).status() === 204, 'progress not stored');
  }],
  ['search a library, and show a series by season and episode', async () => {
    await page.goto(`${server.base}/library/${library.id}`);
    await page.getByLabel('Search in this library').fill('long');
    await page.getByRole('button', { name: 'Search', exact: true }).click();
    await page.getByRole('button', { name: 'Clear' }).waitFor();
    const titles = await page.locator('main .card-title').allInnerTexts();
    check(titles.length === 1 && titles[0] === clips['long_av.mp4'].title, `search found ${titles}`);

    await nav().getByRole('link', { name: 'Administration' }).click();
    await page.getByLabel('Name').fill('Show');
    await page.getByLabel('Folder').fill(showDir);
    await page.getByLabel('Type').selectOption('tv');
    await page.getByRole('button', { name: 'Create library' }).click();
    const row = page.getByRole('row').filter({ has: page.getByRole('link', { name: 'Show', exact: true }) });
    await row.getByRole('button', { name: 'Scan' }).click();
    await row.getByRole('status').filter({ hasText: 'Scan finished: 3 files seen' }).waitFor();
    await row.getByRole('link', { name: 'Show', exact: true }).click();
    const season1 = page.getByRole('region', { name: 'Season 1' });
    const season2 = page.getByRole('region', { name: 'Season 2' });
    await season1.waitFor();
    check((await season1.getByRole('link').count()) === 2, 'season 1 should list two episodes');
    check((await season2.getByRole('link').count()) === 1, 'season 2 should list one episode');
    check((await season1.innerText()).includes('Episode 2'), 'episode numbers missing');
  }],
  ['page through a library larger than one page', async () => {
    const many = await apiCall('POST', '/api/libraries', { name: 'Many', path: manyDir });
    await apiCall('POST', `/api/libraries/${many.id}/scan`);
    await page.goto(`${server.base}/library/${many.id}`);
    await page.getByText('Page 1 of 2').first().waitFor();
    check((await page.locator('main .card').count()) === 24, 'first page should hold 24');
    await page.getByRole('button', { name: 'Next' }).click();
    // The pager shows the new page number at once; the cards follow when its answer is in.
    await page.getByText('Page 2 of 2').first().waitFor();
    await checkSoon(async () => (await page.locator('main .card').count()) === 1, 'second page should hold the one left');
    await page.goto(`${server.base}/media/${clips['long_av.mp4'].id}`); // where the next step resumes
  }],
  ['resume from the saved position', async () => {
    const av = clips['long_av.mp4'];
    const history = await apiGet('/api/history');
    const entry = history.items.find((h) => h.media_id === av.id);
    check(entry && entry.position_ms >= 6000 && !entry.completed, `no saved position: ${JSON.stringify(history)}`);
    await page.reload();
    await page.getByText('Resumes at 0:06').waitFor();
    await page.getByRole('button', { name: 'Play', exact: true }).click();
    await page.locator('video').waitFor();
    await page.waitForFunction(() => document.querySelector('video').currentTime > 0);
    const at = await videoTime();
    check(at >= entry.position_ms / 1000 - 0.3, `started at ${at}, saved ${entry.position_ms} ms`);
    await nav().getByRole('link', { name: 'Home' }).click();
    const cont = page.getByRole('region', { name: 'Continue watching' });
    await cont.getByRole('link', { name: av.title, exact: true }).waitFor();
  }],
  ['play a matroska file through HLS with the token as a header', async () => {
    const mkv = clips['video_only.mkv'];
    await page.goto(`${server.base}/media/${mkv.id}`);
    await page.getByRole('button', { name: 'Play', exact: true }).click();
    await waitPlaying('hls', 0.5);
    const playlist = requests.find((r) => r.url().includes(`/api/hls/${mkv.id}/index.m3u8`));
    check(playlist, 'no playlist request');
    const headers = await playlist.allHeaders();
    check((headers.authorization || '').startsWith('Bearer '), 'playlist fetched without the header');
    check(!playlist.url().includes('token='), 'playlist address carries the token');
  }],
  ['report a playlist the server could not make', async () => {
    const mkv = clips['video_only.mkv'];
    const body = JSON.stringify({ error: 'hls playlist not ready' });
    await page.route('**/index.m3u8', (r) => r.fulfill({ status: 500, contentType: 'application/json', body }));
    await page.reload();
    await page.getByRole('button', { name: 'Play', exact: true }).click();
    await page.getByRole('alert').filter({ hasText: 'The file could not be played. (manifestLoadError)' }).waitFor();
    await page.unroute('**/index.m3u8');
    await page.goto(`${server.base}/media/${mkv.id}`);
  }],
  ['toggle a favourite', async () => {
    const mkv = clips['video_only.mkv'];
    const fav = page.getByRole('button', { name: 'Favourite' });
    check((await fav.getAttribute('aria-pressed')) === 'false', 'already a favourite');
    await fav.click();
    await page.locator('button[aria-pressed="true"]', { hasText: 'Favourite' }).waitFor();
    await nav().getByRole('link', { name: 'Favourites' }).click();
    await page.getByRole('link', { name: mkv.title, exact: true }).click();
    await page.getByRole('button', { name: 'Favourite' }).and(page.locator('[aria-pressed="true"]')).click();
    await page.locator('button[aria-pressed="false"]', { hasText: 'Favourite' }).waitFor();
    await nav().getByRole('link', { name: 'Favourites' }).click();
    await page.getByText('Nothing here yet.').waitFor();
  }],
  ['renew a refused access token with the refresh token', async () => {
    const before = await session();
    await page.evaluate(() => {
      const s = JSON.parse(localStorage.getItem('corvanta.session'));
      localStorage.setItem('corvanta.session', JSON.stringify({ ...s, access: 'not-a-token' }));
    });
    await page.goto(server.base + '/');
    await page.getByRole('link', { name: 'Clips', exact: true }).waitFor();
    const after = await session();
    check(after.access !== 'not-a-token' && after.refresh !== before.refresh, 'session was not renewed');
  }],
  ['show a feature the server lacks as not available', async () => {
    await page.route('**/api/admin/backups', (r) => r.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found' }));
    await page.goto(server.base + '/admin/backups');
    await page.getByText('This feature is not available on this server.').waitFor();
    await page.unroute('**/api/admin/backups');
  }],
  ['switch the language and keep the choice', async () => {
    await page.goto(server.base + '/');
    await page.getByLabel('Language').selectOption({ label: '中文' });
    await nav('主导航').getByRole('link', { name: '首页' }).waitFor();
    await page.reload();
    await nav('主导航').getByRole('link', { name: '首页' }).waitFor();
    await page.getByLabel('Language').selectOption({ label: 'English' });
    await nav().getByRole('link', { name: 'Home' }).waitFor();
  }],
  ['fit a phone screen with alternative texts on images', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    for (const path of ['/', `/library/${library.id}`, `/media/${clips['long_av.mp4'].id}`, '/admin/libraries']) {
      await page.goto(server.base + path);
      await nav().waitFor();
      await page.waitForLoadState('networkidle');
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      check(width <= 360, `${path} is ${width}px wide at 360px`);
      const bare = await page.$$eval('img', (imgs) => imgs.filter((i) => !i.getAttribute('alt')).length);
      check(bare === 0, `${path} has ${bare} images without alt`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  }],
  ['sign out in every tab, and a new account is a user without administration', async () => {
    const other = await context.newPage();
    await other.goto(server.base + '/');
    await other.getByRole('navigation', { name: 'Main' }).waitFor();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await other.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
    await other.close();
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.getByLabel('Username').fill('viewer');
    await page.getByLabel('Password').fill('viewer-pass');
    await page.getByRole('button', { name: 'Create account' }).click();
    await nav().getByRole('link', { name: 'Home' }).waitFor();
    check((await nav().getByRole('link', { name: 'Administration' }).count()) === 0, 'user sees Administration');
    check(addresses.every((u) => !u.includes('token')), `an address showed a token: ${addresses}`);
  }],
  ['an administrator grants the new user a permission flag', async () => {
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByLabel('Username').fill('admin');
    await page.getByLabel('Password').fill(NEW_PASSWORD);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await nav().getByRole('link', { name: 'Administration' }).click();
    await page.getByRole('navigation', { name: 'Administration sections' }).getByRole('link', { name: 'Users' }).click();
    const row = page.getByRole('row').filter({ hasText: 'viewer' });
    await row.getByRole('button', { name: 'Permissions' }).click();
    await page.getByLabel('can_use_ai', { exact: true }).check();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'Saved.' }).waitFor();
    const users = await apiGet('/api/admin/users');
    const viewer = users.find((u) => u.username === 'viewer');
    const perms = await apiGet(`/api/admin/users/${viewer.id}/permissions`);
    check(perms.data.can_use_ai === true && perms.data.can_play_media === true, `flags: ${JSON.stringify(perms.data)}`);
  }],
];

let passed = 0;
let failed = 0;
try {
  for (const [name, fn] of steps) {
    if (failed) {
      console.log(`not run: ${name}`);
      continue;
    }
    const started = Date.now();
    try {
      await fn();
      passed++;
      console.log(`ok: ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAILED: ${name}\n${e.stack || e}`);
      await page.screenshot({ path: join(work.dir, 'failure.png') }).catch(() => {});
      console.log(`page: ${page.url()}\n${(await page.locator('main').innerText().catch(() => '')).slice(0, 2000)}`);
      console.log(`server log tail:\n${server.log().slice(-4000)}`);
    }
  }
} finally {
  await browser.close();
  await server.stop();
  if (!failed) work.remove();
  else console.log(`work folder kept: ${work.dir}`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
