// A new player's walk through the page, step by step, in a real browser against the real
// launcher and the test realm; pictures of each step at three window sizes go to
// tests/e2e/artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  missingPrerequisite, scratch, startRealm, fakeWine, startLauncher, openPage, waitFor,
  shotsAtEverySize, postFromPage,
} from './harness.mjs';

const account = { name: 'walker', password: 'snow-on-the-pass' };
// The logon port is fixed, so each test gets a loopback address of this run's own.
const logonHost = (second) => `127.${second}.${(process.pid >> 8) & 255}.${2 + (process.pid % 250)}`;
const text = (page, sel) => page.locator(sel).innerText();

// The published client is the install (installed and up to date), with the realm's auto-login
// patch so the sign-in card asks for a password.
async function installedClient(t, name, second, { wine } = {}) {
  const root = scratch(name);
  const host = logonHost(second);
  const realm = await startRealm(root, { size: '2M', logonHost: host, account });
  writeFileSync(join(realm.clientDir, 'Data', 'enUS', 'patch-enUS-4.MPQ'), 'auto-login patch');
  const fake = wine ? fakeWine(root) : null;
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: realm.clientDir,
    realmlist: host,
  }, { pathPrefix: fake ? fake.bin : '' });
  const page = await openPage(t, root, [launcher, realm]);
  return { root, realm, launcher, page, wine: fake };
}

async function signIn(page) {
  await waitFor('the sign-in card', () => page.locator('#signin-card').isVisible());
  await page.fill('#account', account.name);
  await page.fill('#password', account.password);
  await page.click('#signin');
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

  rmSync(wine.hold);
  await waitFor('Play to return', async () => (await text(page, '#primary')) === 'Play' && page.locator('#primary').isEnabled());
  assert.equal(await text(page, '#phase'), 'Ready to play');
  assert.deepEqual(page.errors, []);
});
