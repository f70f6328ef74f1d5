// The channel choice in Options → Client folders against the test realm, in a folder both
// builds share: the question before the developer build, the switch removing exactly the files
// only live ships, and the way back using what the first switch recorded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { copyLiveClient, publishDevBuild } from './devbuild.mjs';
import { artifacts, missingPrerequisite, scratch, startRealm, startLauncher, openPage, waitFor, noRunActive, postFromPage } from './harness.mjs';

const account = { name: 'switcher', password: 'both-ways' };
const logonHost = `127.9.${(process.pid >> 8) & 255}.${11 + (process.pid % 240)}`;

test('switching to the developer build and back in a shared folder', { timeout: 150000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('channel');
  const realm = await startRealm(root, { size: '1M', logonHost, account });
  await publishDevBuild(realm, { dropped: ['Data/enUS/tos.txt'], added: { 'Data/dev-only.MPQ': 'only in the developer build' } });
  const client = join(root, 'client');
  copyLiveClient(realm, client);
  writeFileSync(join(client, 'Data', 'mine.MPQ'), 'the player\'s own');

  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: client,
    channel: 'live',
    realmlist: logonHost,
  });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);
  // The copied client becomes the launcher's own once a repair has checked every file, as if it
  // had installed it: only what it delivered may a switch remove.
  assert.equal((await postFromPage(page, '/api/repair')).ok, true);
  await waitFor('the repair', () => noRunActive(page), 60000);
  await page.click('[data-panel=options]');
  await page.click('[data-options-tab=folders]');
  await waitFor('the channel choice', () => page.locator('#channel-card').isVisible());
  assert.ok(await page.locator('input[name="channel"][value="live"]').isChecked());

  // The question first; staying on live changes nothing.
  await page.locator('input[name="channel"][value="dev"]').check();
  const dialog = page.locator('#confirm-dialog');
  await waitFor('the question', () => dialog.isVisible());
  assert.equal(await page.locator('#confirm-title').innerText(), 'Switch to the developer build?');
  assert.equal(await page.locator('#confirm-warning').innerText(), 'It can crash the game.');
  await page.screenshot({ path: join(artifacts, 'channel-question.png') });
  await page.click('#confirm-no');
  assert.ok(await page.locator('input[name="channel"][value="live"]').isChecked());
  assert.ok(existsSync(join(client, 'Data', 'enUS', 'tos.txt')));

  await page.locator('input[name="channel"][value="dev"]').check();
  await page.click('#confirm-yes');
  await waitFor('the switch', async () => (await page.locator('#channel-msg').innerText()) ===
    'Channel changed — downloading the files that differ. Watch the Log panel.');
  assert.ok(!existsSync(join(client, 'Data', 'enUS', 'tos.txt')), 'only live shipped it');
  assert.equal(readFileSync(join(client, 'Data', 'mine.MPQ'), 'utf8'), 'the player\'s own');
  await waitFor('the developer build verified', async () => existsSync(join(client, 'Data', 'dev-only.MPQ')) && await noRunActive(page), 60000);
  // The run's message ends with the run, replaced by its outcome.
  await waitFor('the outcome', async () => (await page.locator('#channel-msg').innerText()) ===
    'Channel changed — the developer build is ready.');
  await waitFor('the Updates rail button', () => page.locator('#rail-updates').isVisible());

  // Back to live without a question, with the developer manifest withdrawn: the recorded paths
  // say what it delivered.
  await realm.control('POST', '/_documents', { path: '/downloads/manifest-dev.json', status: 404, body: 'gone' });
  await page.locator('input[name="channel"][value="live"]').check();
  assert.ok(!(await dialog.isVisible()));
  await waitFor('the way back', async () => (await page.locator('#channel-msg').innerText()).startsWith('Channel changed'));
  assert.ok(!existsSync(join(client, 'Data', 'dev-only.MPQ')));
  await waitFor('the live client verified', async () => existsSync(join(client, 'Data', 'enUS', 'tos.txt')) && await noRunActive(page), 60000);
  assert.equal(readFileSync(join(client, 'Data', 'mine.MPQ'), 'utf8'), 'the player\'s own');
  await waitFor('the Updates rail button to go', () => page.locator('#rail-updates').isHidden());
  assert.deepEqual(page.errors, []);
});
