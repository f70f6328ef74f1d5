// What a player trips over, in a real browser against the real launcher and the test realm: Play
// on a client with a file gone, a game that dies at once, messages that end with their run,
// settings checked where they are typed, and controls that cannot act in a plain browser tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, readFileSync, rmSync, writeFileSync, chmodSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  missingPrerequisite, scratch, startRealm, fakeWine, startLauncher, openPage, waitFor, noKeyring,
} from './harness.mjs';

const account = { name: 'wanderer', password: 'north-wind' };
const logonHost = (second) => `127.${second}.${(process.pid >> 8) & 255}.${2 + (process.pid % 250)}`;
const text = (page, sel) => page.locator(sel).innerText();
const logText = (page) => page.locator('#log-box').textContent();

// An installed copy of the realm's client in its own folder, the launcher pointed at it, and a
// page signed in and ready to play.
async function readyToPlay(t, name, second, { wine, env = {} } = {}) {
  const root = scratch(name);
  const realm = await startRealm(root, { size: '2M', logonHost: logonHost(second), account });
  const game = join(root, 'Games', 'Korval');
  cpSync(realm.clientDir, game, { recursive: true });
  const bin = wine ? wine(root) : fakeWine(root);
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: game,
    realmlist: logonHost(second),
  }, { pathPrefix: bin.bin, env });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);
  await waitFor('the installed client', async () => (await text(page, '#phase')) === 'Sign in to play', 30000);
  await page.fill('#account', account.name);
  await page.fill('#password', account.password);
  await page.click('#signin');
  await waitFor('Ready to play', async () => (await text(page, '#phase')) === 'Ready to play', 30000);
  return { root, realm, game, bin, launcher, page };
}

// A launcher on a small realm, set to a folder not installed yet (Games/Korval), its page open.
async function onNewFolder(t, root, second, env = {}) {
  const realm = await startRealm(root, { size: '1M', logonHost: logonHost(second), account });
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: join(root, 'Games', 'Korval'),
    realmlist: logonHost(second),
  }, { env });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);
  return { launcher, page };
}

test('Play on a client with a file gone starts nothing and offers Update, which mends it', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const { realm, game, bin, page } = await readyToPlay(t, 'broken', 11);
  const manifest = await (await fetch(`${realm.url}/downloads/manifest.json`)).json();
  const victim = manifest.files.find((f) => f.path.endsWith('.MPQ')).path;
  rmSync(join(game, victim));
  assert.equal(await text(page, '#primary'), 'Play', 'nothing has looked yet');

  await page.click('#primary');
  await waitFor('the button to turn into Update', async () => (await text(page, '#primary')).startsWith('Update'), 15000);
  assert.equal(await text(page, '#phase'), 'Update available', 'a client found broken is no failure of the player');
  assert.ok((await text(page, '#hero-status')).startsWith(`1 game file to update (${victim}, `));
  assert.ok(!existsSync(bin.record), 'the game was not started');
  assert.match(await logText(page), /Play needs an Update first: 1 file missing or cut short/);

  await page.click('#primary');
  await waitFor('the update to end', async () => (await text(page, '#primary')) === 'Play', 60000);
  assert.ok(existsSync(join(game, victim)));
  assert.deepEqual(page.errors, []);
});

// A `wine` that records how it was started and exits at once with status 1, as a game that
// cannot start does.
function dyingWine(root) {
  const bin = join(root, 'bin');
  mkdirSync(bin, { recursive: true });
  const record = join(root, 'wine-ran.txt');
  writeFileSync(join(bin, 'wine'), `#!/bin/sh\necho ran >> '${record}'\nexit 1\n`);
  chmodSync(join(bin, 'wine'), 0o755);
  return { bin, record };
}

test('a game that dies at once is reported with what to try, and the report can be saved without client files', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const { game, page } = await readyToPlay(t, 'dies', 12, { wine: dyingWine });
  assert.ok(!existsSync(join(game, 'Logs')), 'the client writes nothing here');

  await page.click('#primary');
  await waitFor('the game stop to be told', async () => (await text(page, '#phase')) === 'Game stopped', 20000);
  const hero = await text(page, '#hero-status');
  assert.match(hero, /^The game closed (right after it started|\d+ seconds after it started) \(exit status 1\)\. /);
  assert.match(hero, /Press Repair to re-check every game file/);
  assert.equal(await text(page, '#primary'), 'Play');
  assert.ok(await page.locator('#primary').isEnabled());
  assert.ok(!(await page.locator('#ready').isVisible()), 'no "Ready to launch" under it');

  // The launcher's own log makes the report when the client wrote nothing.
  await page.click('[data-panel=log]');
  await page.click('#crash-save');
  await waitFor('the saved report', async () => /^Saved to /.test(await text(page, '#crash-msg')));
  const saved = (await text(page, '#crash-msg')).match(/^Saved to (.*?) — /)[1];
  const report = readFileSync(saved, 'utf8');
  assert.match(report, /launcher-log\.txt/);
  assert.match(report, /the game exited abnormally: exit status 1/);
  assert.doesNotMatch(report, new RegExp(account.password));
  assert.deepEqual(page.errors, []);
});

test('settings are checked where they are typed, and a save shows what was stored', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('fields');
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  const { launcher, page } = await onNewFolder(t, root, 13, { HOME: home });
  const stored = () => JSON.parse(readFileSync(launcher.settingsFile, 'utf8'));
  await page.click('[data-panel=options]');
  await page.click('[data-options-tab=advanced]');
  await waitFor('the fields', async () => (await page.locator('#parallel').inputValue()) !== '');

  // A negative limit: the sentence beside the field, nothing in the bar, nothing saved.
  await page.fill('#speedlimit', '-5');
  const limitError = 'The speed limit must be 0 (no limit) or from 0.1 to 100000 MB/s.';
  assert.equal(await text(page, '#speedlimit-error'), limitError);
  await page.click('#save-settings');
  await page.waitForTimeout(500);
  assert.notEqual(await text(page, '#phase'), 'Failed');
  assert.ok(!(await page.locator('#saved').isVisible()), 'no "Saved" for a refused value');
  assert.equal(await page.locator('#speedlimit').inputValue(), '-5', 'the field keeps what the player typed');
  assert.notEqual(stored().speed_limit, -5);

  // A count out of range the same way; mended values are saved, confirmed and shown as stored.
  await page.fill('#parallel', '99');
  assert.equal(await text(page, '#parallel-error'), 'Parallel downloads must be a whole number from 1 to 16.');
  await page.fill('#parallel', '08');
  await page.fill('#speedlimit', '2.50');
  assert.ok(await page.locator('#parallel-error').isHidden());
  assert.ok(await page.locator('#speedlimit-error').isHidden());
  await page.click('#save-settings');
  await waitFor('"Saved"', async () => (await page.locator('#saved').isVisible()) && (await text(page, '#saved')) === 'Saved');
  assert.equal(await page.locator('#parallel').inputValue(), '8');
  assert.equal(await page.locator('#speedlimit').inputValue(), '2.5');
  assert.equal(stored().parallel, 8);
  assert.equal(stored().speed_limit, 2.5);

  // A folder as a player types it: "~" is the home folder; a relative path is refused beside it.
  await page.click('[data-options-tab=folders]');
  await page.fill('#installdir', 'Games/WoW');
  await page.click('#live-save');
  await waitFor('the refusal beside the folder', async () => /is not a whole folder path/.test(await text(page, '#live-msg')));
  assert.notEqual(await text(page, '#phase'), 'Failed');
  assert.doesNotMatch(await text(page, '#hero-status'), /whole folder path/, 'said once, beside the field');
  await page.fill('#installdir', '~/Games/WoW');
  await page.click('#live-save');
  await waitFor('the folder saved', async () => (await text(page, '#live-msg')) === 'Install folder saved.');
  const wanted = join(home, 'Games', 'WoW');
  assert.equal(await page.locator('#installdir').inputValue(), wanted);
  assert.equal(stored().install_dir, wanted);
  assert.ok(!existsSync(join(process.cwd(), '~')), 'no folder named ~');
  assert.deepEqual(page.errors, []);
});

test('a folder the launcher may not write is said once, in the setup card, and nothing fails', { timeout: 60000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('readonly');
  const { page } = await onNewFolder(t, root, 14);
  await waitFor('the setup card', () => page.locator('#setup-card').isVisible());
  await page.fill('#setup-dir', '/sys/korval-wow');
  await page.click('#use-folder');
  const refused = 'Linux refuses the launcher permission to write in /sys. Choose a folder you own.';
  await waitFor('the refusal', async () => (await text(page, '#setup-note')) === refused);
  await page.waitForTimeout(1500);
  assert.equal(await text(page, '#phase'), 'Not installed', 'nothing ran, nothing failed');
  const body = await page.locator('body').innerText();
  assert.equal(body.split(refused).length - 1, 1, 'the sentence shows once');
  assert.deepEqual(page.errors, []);
});

test('controls that cannot act in a plain browser tab are hidden or say why', { timeout: 60000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('silent');
  const { page } = await onNewFolder(t, root, 15, noKeyring);
  await waitFor('the setup card', () => page.locator('#setup-card').isVisible());
  assert.ok(await page.locator('#win-close').isHidden(), 'a page cannot close its tab');

  // No display and no portal: the chooser says so, then its buttons go.
  await page.click('#choose-folder');
  await waitFor('the reason', async () => /^No folder dialog can be shown here/.test(await text(page, '#setup-note')));
  await waitFor('the buttons to go', async () => (await page.locator('#choose-folder').isHidden()) &&
    (await page.locator('#existing-client').isHidden()));
  await page.click('[data-panel=options]');
  await page.click('[data-options-tab=folders]');
  assert.ok(await page.locator('#live-browse').isHidden());
  assert.deepEqual(page.errors, []);
});
