// The Log panel's crash report sent to the test realm's receiver, and the cache sweep's retry
// with administrator rights, which is offered only where the launcher can ask for them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { missingPrerequisite, scratch, startRealm, startLauncher, openPage, waitFor } from './harness.mjs';

const account = { name: 'mender', password: 'hold-the-line' };
const crashToken = '00112233445566778899aabbccddeeff0011223344556677';
const logonHost = `127.9.${(process.pid >> 8) & 255}.${2 + (process.pid % 250)}`;

test('a crash report reaches the realm, the consent line names this system, and no retry is offered here', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('maintenance');
  const realm = await startRealm(root, { size: '1M', logonHost, account, args: ['--crash-token', crashToken] });
  const client = realm.clientDir;
  mkdirSync(join(client, 'Logs'), { recursive: true });
  writeFileSync(join(client, 'Logs', 'connection.log'), `crashed near the inn\nSET accountPassword "${account.password}"\n`);
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: client,
    realmlist: logonHost,
    crash_url: `${realm.url}/crash`,
    crash_token: crashToken,
  });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);

  await page.click('[data-panel=log]');
  await waitFor('the send button', () => page.locator('#crash-send').isVisible());
  const system = process.platform === 'linux' ? 'Linux' : 'Windows';
  assert.equal(await page.locator('#crash-consent').innerText(),
    `Sending includes your ${system} username, computer name, installed add-ons and the game's error logs. It is not linked to your account.`);
  await page.click('#crash-send');
  // The client's log and the launcher's own.
  await waitFor('the sent line', async () => /^Sent — 2 files, [\d.]+ K?B\. Thank you\.$/.test(await page.locator('#crash-msg').innerText()));
  const got = JSON.parse(await realm.control('GET', '/_crash'));
  assert.equal(got.length, 1);
  assert.equal(got[0].status, 200);
  const archive = Buffer.from(got[0].body_base64, 'base64').toString('latin1');
  assert.ok(archive.startsWith('PK'), 'a ZIP archive');
  assert.ok(archive.includes('launcher-log.txt'), 'the launcher\'s log went along');
  assert.ok(!archive.includes(account.password), 'the password never leaves');
  const token = await page.locator('meta[name="korval-token"]').getAttribute('content');
  assert.ok(!JSON.stringify(got[0].headers).includes(token), 'the page token stays on this machine');

  // The real sweep here refuses nothing, so no retry; a reply that offers one shows the button,
  // and the launcher itself answers that there is nothing to retry.
  await page.click('[data-panel=options]');
  await page.click('[data-options-tab=advanced]');
  await page.click('#cache-clear');
  await waitFor('the sweep sentence', () => page.locator('#cache-msg').isVisible());
  assert.ok(await page.locator('#cache-elevate').isHidden());
  await page.route('**/api/cache/clear', async (route) => {
    const res = await route.fetch();
    await route.fulfill({ response: res, json: { ...(await res.json()), elevatable: true } });
  });
  await page.click('#cache-clear');
  await waitFor('the retry button', () => page.locator('#cache-elevate').isVisible());
  await page.click('#cache-elevate');
  await waitFor('the retry answer', async () =>
    (await page.locator('#cache-msg').innerText()) === 'Nothing has been refused, so there is nothing to retry with administrator rights.');
  assert.ok(await page.locator('#cache-elevate').isHidden());
  assert.deepEqual(page.errors, []);
});
