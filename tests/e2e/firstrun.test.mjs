// A player's first minutes with the launcher, in a real browser against the real launcher: the
// folder the setup card suggests, a folder typed by hand, the room on the disk before the first
// Install (and the same refusal from -sync), and a damaged client noticed without a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  missingPrerequisite, scratch, startRealm, startLauncher, openPage, waitFor, sleep,
  shotsAtEverySize, launcherBin,
} from './harness.mjs';

const account = { name: 'newcomer', password: 'first-light' };
const logonHost = (second) => `127.${second}.${(process.pid >> 8) & 255}.${2 + (process.pid % 250)}`;
const text = (page, sel) => page.locator(sel).innerText();
const classes = (page, sel) => page.locator(sel).getAttribute('class');

const FRESH = 'Nothing here yet — a fine place to install the client.';

// A manifest server whose client cannot fit on any disk: one file of a pebibyte.
async function hugeRealm(t) {
  const manifest = JSON.stringify({
    version: 'too-big',
    files: [{ path: 'Data/common.MPQ', size: 2 ** 50, sha256: '0'.repeat(64) }],
  });
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(req.method === 'HEAD' ? undefined : manifest);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}` };
}

test('the setup card: an empty or new folder is fine, an unwritable one says so, the download and the free space show', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('firstrun');
  const realm = await startRealm(root, { size: '2M', logonHost: logonHost(6), account });
  const suggested = join(root, 'Games', 'Korval');
  mkdirSync(suggested, { recursive: true });
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: suggested,
    realmlist: logonHost(6),
  });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);

  // The suggested folder is empty: a neutral note, and what the install downloads.
  await waitFor('the suggested folder described', async () => (await text(page, '#setup-note')) === FRESH);
  assert.doesNotMatch(await classes(page, '#setup-note'), /bad/);
  await waitFor('the room line', () => page.locator('#setup-space').isVisible());
  assert.match(await text(page, '#setup-space'), /^The download is [\d.]+ MB; [\d.]+ [KMGT]B free on this disk\.$/);
  assert.doesNotMatch(await classes(page, '#setup-space'), /bad/);
  await shotsAtEverySize(page, 'firstrun-01-empty-folder');

  // A folder the launcher may not write: it says so, and keeps saying so through the polls.
  await page.fill('#setup-dir', '/sys/korval-wow');
  const refused = 'Linux refuses the launcher permission to write in /sys. Choose a folder you own.';
  await waitFor('the refusal', async () => (await text(page, '#setup-note')) === refused);
  assert.match(await classes(page, '#setup-note'), /bad/);
  assert.ok(await page.locator('#setup-space').isHidden(), 'the room line belongs to the configured folder');
  await sleep(2500);
  assert.equal(await text(page, '#setup-note'), refused, 'the next polls leave the typed folder described');
  assert.ok(await page.locator('#primary').isDisabled());
  await shotsAtEverySize(page, 'firstrun-02-unwritable');

  // A folder not created yet is a fine place too.
  await page.fill('#setup-dir', join(root, 'Games', 'New', 'Korval'));
  await waitFor('the new folder described', async () => (await text(page, '#setup-note')) === FRESH);
  assert.doesNotMatch(await classes(page, '#setup-note'), /bad/);

  // A folder with other things in it is not a client folder.
  writeFileSync(join(root, 'Games', 'notes.txt'), 'mine');
  await page.fill('#setup-dir', join(root, 'Games'));
  await waitFor('the other folder described', async () =>
    (await text(page, '#setup-note')) === 'No Wow.exe here — this is not a WoW client folder.');
  assert.deepEqual(page.errors, []);
});

test('a download that cannot fit is refused before it starts, on the page and by -sync', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('noroom');
  const realm = await hugeRealm(t);
  const folder = join(root, 'Games', 'Korval');  // not created yet: its nearest folder's disk counts
  const config = { manifest_url: `${realm.url}/manifest.json`, install_dir: folder, realmlist: '127.0.0.1' };
  const launcher = await startLauncher(root, config);
  const page = await openPage(t, root, [launcher]);
  await page.goto(launcher.url);

  const short = /^Needs 1024\.0 TB, [\d.]+ [KMGT]?B free on this disk\.$/;
  await waitFor('the room line', () => page.locator('#setup-space').isVisible());
  assert.match(await text(page, '#setup-space'), short);
  assert.match(await classes(page, '#setup-space'), /bad/);

  await page.click('#use-folder');
  await waitFor('the folder to be taken', async () => (await text(page, '#setup-note')) === 'Ready. Press Install below.');
  await page.click('#primary');
  await waitFor('the refusal', async () => (await text(page, '#phase')) === 'Failed');
  assert.match(await text(page, '#hero-status'), short);
  assert.match(await page.locator('#log-box').textContent(), /install failed after .*: Needs 1024\.0 TB/);
  await shotsAtEverySize(page, 'firstrun-03-no-room');

  // -sync says the same and exits with status 1; nothing was written into the folder.
  // Run without blocking this process, which serves the manifest.
  const sync = await new Promise((resolve) => {
    execFile(launcherBin, ['-sync'], { env: { ...process.env, LOCALAPPDATA: join(root, 'state') } },
      (err, stdout, stderr) => resolve({ status: err ? err.code : 0, stdout, stderr }));
  });
  assert.equal(sync.status, 1, sync.stderr);
  assert.match(sync.stderr, /^error: Needs 1024\.0 TB, [\d.]+ [KMGT]?B free on this disk\.$/m);
  assert.doesNotMatch(sync.stdout, /^done$/m);
  assert.deepEqual(page.errors, []);
});

test('a file deleted from an installed client turns the button into Update when the page comes back into view', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('damaged');
  const realm = await startRealm(root, { size: '2M', logonHost: logonHost(7), account });
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: realm.clientDir,
    realmlist: logonHost(7),
  });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);
  await waitFor('the installed client', async () => (await text(page, '#phase')) === 'Sign in to play');
  assert.equal(await text(page, '#primary'), 'Play');

  // One of the published files goes, behind the launcher's back.
  const manifest = await (await fetch(`${realm.url}/downloads/manifest.json`)).json();
  const victim = manifest.files.find((f) => f.path.endsWith('.MPQ')).path;
  rmSync(join(realm.clientDir, victim));

  // The player switches to another window and back.
  await page.evaluate(() => {
    const set = (hidden) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    set(true);
    set(false);
  });
  await waitFor('the button to turn into Update', async () => (await text(page, '#primary')).startsWith('Update'), 15000);
  assert.match(await text(page, '#hero-status'), new RegExp(`^1 game file to update \\(${victim.replace(/[.]/g, '\\.')}, `));
  assert.equal(launcher.proc.exitCode, null, 'the same launcher, not a restart');
  assert.deepEqual(page.errors, []);
});
