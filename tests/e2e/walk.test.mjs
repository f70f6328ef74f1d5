// A new player's walk through the page, step by step, in a real browser against the real
// launcher and the test realm; pictures of each step at three window sizes go to
// tests/e2e/artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, rmSync, cpSync, appendFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  missingPrerequisite, scratch, startRealm, fakeWine, startLauncher, openPage, waitFor,
  shotsAtEverySize, postFromPage, pathWithoutWine,
} from './harness.mjs';

const account = { name: 'walker', password: 'snow-on-the-pass' };
// The logon port is fixed, so each test gets a loopback address of this run's own.
const logonHost = (second) => `127.${second}.${(process.pid >> 8) & 255}.${2 + (process.pid % 250)}`;
const text = (page, sel) => page.locator(sel).innerText();

// An installed client with the realm's auto-login patch, so the sign-in card asks for a
// password: the published client itself (up to date), or a copy with one file changed.
async function installedClient(t, name, second, { wine, outdated } = {}) {
  const root = scratch(name);
  const host = logonHost(second);
  const realm = await startRealm(root, { size: '2M', logonHost: host, account });
  writeFileSync(join(realm.clientDir, 'Data', 'enUS', 'patch-enUS-4.MPQ'), 'auto-login patch');
  let game = realm.clientDir;
  if (outdated) {
    game = join(root, 'game');
    cpSync(realm.clientDir, game, { recursive: true });
    const mpq = readdirSync(join(game, 'Data')).find((f) => f.endsWith('.MPQ'));
    appendFileSync(join(game, 'Data', mpq), 'changed on this machine');
  }
  const fake = wine ? fakeWine(root) : null;
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: game,
    realmlist: host,
  }, fake ? { pathPrefix: fake.bin } : { env: { PATH: pathWithoutWine(root) } });
  const page = await openPage(t, root, [launcher, realm]);
  return { root, realm, launcher, page, wine: fake };
}

// The words the page shows about the game, read together.
async function words(page) {
  return {
    phase: await text(page, '#phase'),
    pill: await page.locator('#ready').isVisible(),
    hero: await text(page, '#hero-status'),
    button: (await text(page, '#primary')).split('\n')[0],
    enabled: await page.locator('#primary').isEnabled(),
  };
}

async function signIn(page, { enter = false } = {}) {
  await waitFor('the sign-in card', () => page.locator('#signin-card').isVisible());
  await page.fill('#account', account.name);
  await page.fill('#password', account.password);
  if (enter) await page.press('#password', 'Enter');
  else await page.click('#signin');
  await waitFor('the sign-in', () => page.locator('#signed-in').isVisible(), 30000);
}

test('while the game runs the page says Playing and nothing starts a second copy', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const { page, launcher, wine } = await installedClient(t, 'playing', 3, { wine: true });
  await page.goto(launcher.url);
  await signIn(page);
  await waitFor('Play to open', () => page.locator('#primary').isEnabled());

  writeFileSync(wine.hold, '');
  await page.click('#primary');
  await waitFor('the Playing state', async () => (await text(page, '#primary')) === 'Playing');
  assert.ok(await page.locator('#primary').isDisabled(), 'no second click while the game runs');
  assert.equal(await text(page, '#phase'), 'Playing');
  assert.ok(!(await page.locator('#ready').isVisible()));
  await shotsAtEverySize(page, 'walk-01-playing');

  assert.deepEqual(await postFromPage(page, '/api/play'), { ok: false, error: 'The game is already running.' });
  const refusal = { ok: false, error: 'World of Warcraft is running — close the game before updating.' };
  for (const action of ['/api/install', '/api/repair']) assert.deepEqual(await postFromPage(page, action), refusal, action);
  assert.equal(readFileSync(wine.record, 'utf8').match(/^cwd=/gm).length, 1, 'one copy of the game');
  // The sign-in saved the account and password; Play saved again with nothing changed.
  const log = await page.locator('#log-box').textContent();
  assert.equal(log.match(/settings saved/g).length, 1, log);

  rmSync(wine.hold);
  await waitFor('Play to return', async () => (await text(page, '#primary')) === 'Play' && page.locator('#primary').isEnabled());
  assert.equal(await text(page, '#phase'), 'Ready to play');
  assert.deepEqual(page.errors, []);
});

test('an update, a sign-in and a failed Play each say one thing', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  // No wine anywhere in PATH: Play fails the way it does on a machine without it.
  const { page, launcher, realm } = await installedClient(t, 'words', 4, { outdated: true });
  await page.goto(launcher.url);

  await waitFor('the client check', async () => (await text(page, '#primary')).startsWith('Update'), 30000);
  const outdated = await words(page);
  assert.equal(outdated.phase, 'Update available');
  assert.equal(outdated.pill, false);
  assert.match(outdated.hero, /^1 game file to update/);
  // The button's tooltip says what pressing it fetches.
  assert.match(await page.locator('#primary').getAttribute('title'),
    /^Downloads the files that differ from the realm's: 1 game file to update \(Data\/.*\.MPQ, .*\)\.$/);
  await shotsAtEverySize(page, 'walk-02-update-available');

  // Slowed down so the run can be watched: the tab title carries how far it is.
  await realm.control('POST', '/_faults', { kind: 'rate', value: 64 << 10 });
  await page.click('#primary');
  await waitFor('the percentage in the title', async () => / % · Korval$/.test(await page.title()));
  assert.match(await page.title(), /^\d{1,3} % · Korval$/);
  await realm.control('DELETE', '/_faults');
  await waitFor('the update to finish', async () => (await text(page, '#primary')) === 'Play', 60000);
  assert.deepEqual(await words(page), { phase: 'Sign in to play', pill: false, hero: 'Up to date', button: 'Play', enabled: false });
  // A finished run leaves no speed, bytes, file name or full bar behind.
  assert.equal(await text(page, '#rate'), '');
  assert.equal(await text(page, '#files'), '');
  assert.doesNotMatch(await text(page, '#detail'), / of .* — /);
  assert.equal(await page.locator('#track.idle').count(), 1, 'the bar is emptied');
  assert.equal(await page.title(), 'Korval WoW');
  await shotsAtEverySize(page, 'walk-03-updated-signed-out');

  await signIn(page);
  await waitFor('Play to open', () => page.locator('#primary').isEnabled());
  assert.deepEqual(await words(page), { phase: 'Ready to play', pill: true, hero: 'Up to date', button: 'Play', enabled: true });

  await page.click('#primary');
  const wine = 'Wine is not installed — install it, then press Play.';
  await waitFor('the refusal', async () => (await text(page, '#hero-status')) === wine);
  const failed = await words(page);
  // Nothing ran, so nothing failed: the phase stays, and the sentence is said once.
  assert.equal(failed.phase, 'Ready to play');
  assert.equal(failed.pill, false, 'no "Ready to launch" under a refusal');
  assert.equal(failed.button, 'Play');
  assert.equal(await page.locator('#track.idle').count(), 1, 'a refused Play leaves no bar behind');
  assert.notEqual(await text(page, '#detail'), wine);
  // A player's sentence with the next step; the launcher's words one click away and in the log.
  assert.ok(!(await page.locator('#error-full').isVisible()));
  await page.click('#error-more');
  const full = 'could not start Wow.exe: wine: executable file not found in PATH';
  assert.equal(await text(page, '#error-full'), full);
  assert.match(await page.locator('#log-box').textContent(), new RegExp(`launch failed: ${full}`));
  await shotsAtEverySize(page, 'walk-04-play-failed');
  assert.deepEqual(page.errors, []);
});

test('small things: Enter signs in, the log opens at its end, the sign-in fits a small window', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const { page, launcher } = await installedClient(t, 'small', 5);
  await page.setViewportSize({ width: 900, height: 600 });
  await page.goto(launcher.url);

  // At 900×600 every sign-in field can be brought into view and is not hidden under the bar.
  await waitFor('the sign-in card', () => page.locator('#signin-card').isVisible());
  for (const sel of ['#account', '#password', '#signin']) {
    await page.locator(sel).scrollIntoViewIfNeeded();
    const hit = await page.locator(sel).evaluate((node) => {
      const r = node.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return at === node || node.contains(at);
    });
    assert.ok(hit, `${sel} is reachable at 900×600`);
  }
  await shotsAtEverySize(page, 'walk-05-sign-in');

  // A refused sign-in is in the log, without the password.
  await page.fill('#account', account.name);
  await page.fill('#password', 'not-my-password');
  await page.press('#password', 'Enter');
  await waitFor('the refusal', async () => (await text(page, '#signin-msg')) === 'The realm rejected that account name and password.');
  // The log reaches the page with the next state poll, not with the sign-in's reply.
  await waitFor('the refusal in the log', async () =>
    /sign-in refused for walker/.test(await page.locator('#log-box').textContent()));
  assert.doesNotMatch(await page.locator('#log-box').textContent(), /not-my-password/);

  await signIn(page, { enter: true });

  // Enough lines to scroll, then the Log panel opens at the newest.
  for (let i = 1; i <= 40; i++) await postFromPage(page, '/api/settings', { parallel: 1 + (i % 16) });
  await waitFor('the lines to arrive', async () =>
    ((await page.locator('#log-box').textContent()).match(/settings saved/g) || []).length >= 40);
  await page.click('[data-panel=log]');
  await page.waitForTimeout(200);
  const atEnd = await page.locator('#log-box').evaluate((box) => box.scrollHeight > box.clientHeight &&
    box.scrollHeight - box.scrollTop - box.clientHeight <= 2);
  assert.ok(atEnd, 'the log opens scrolled to its newest line');
  await shotsAtEverySize(page, 'walk-06-log');
  assert.deepEqual(page.errors, []);
});
