// The developer channel's Updates panel against the test realm: a developer build that changes
// one file and adds one beside the live client, the groups the preview shows, and hand-picked
// files installed in the live version and then in the developer version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { copyLiveClient, publishDevBuild } from './devbuild.mjs';
import { artifacts, missingPrerequisite, scratch, startRealm, startLauncher, openPage, waitFor } from './harness.mjs';

const account = { name: 'tester', password: 'dev-build' };
const logonHost = `127.9.${(process.pid >> 8) & 255}.${7 + (process.pid % 240)}`;

test('the Updates panel lists what differs from live and installs picked files in either version', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('updates');
  const realm = await startRealm(root, { size: '1M', logonHost, account });
  await publishDevBuild(realm, { changed: { 'Data/patch.MPQ': 'developer patch' }, added: { 'Data/dev-only.MPQ': 'only in the developer build' } });

  // The developer build shares the live client's folder, which holds the live client.
  const client = join(root, 'client');
  copyLiveClient(realm, client);
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: client,
    channel: 'dev',
    realmlist: logonHost,
  });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);
  await waitFor('the Updates rail button', () => page.locator('#rail-updates').isVisible());
  await page.click('#rail-updates');
  await waitFor('the preview', async () => (await page.locator('#plan-state').innerText()) === '2 files need an update');

  const groups = await page.locator('details.plan-group summary .plan-group-name').allInnerTexts();
  assert.deepEqual(groups, ['Different versions', 'DEV only']);
  const different = page.locator('details.plan-group[data-group="Different versions"]');
  assert.equal(await different.getAttribute('open'), '', 'the first group with work is open');
  assert.match(await different.locator('.plan-row').innerText(), /Data\/patch\.MPQ[\s\S]*Matches live/);

  // Live is refused for a file only the developer build has.
  await page.click('details.plan-group[data-group="DEV only"] summary');
  await page.locator('input[aria-label="Data/dev-only.MPQ"]').check();
  await page.locator('input[name="plan-from"][value="live"]').check();
  assert.equal(await page.locator('#plan-hint').innerText(), 'Some selected files require DEV. Choose DEV or remove those files.');
  assert.ok(await page.locator('#plan-install').isDisabled());

  // The developer versions of both.
  await page.locator('input[aria-label="Data/patch.MPQ"]').check();
  await page.locator('input[name="plan-from"][value="current"]').check();
  assert.equal(await page.locator('#plan-count').innerText(), '2 files selected');
  await page.screenshot({ path: join(artifacts, 'updates.png') });
  assert.equal(await page.locator('#plan-hint').innerText(), 'Installs DEV versions into your developer folder.');
  await page.click('#plan-install');
  await waitFor('the reply', async () => (await page.locator('#plan-msg').innerText()) === 'Installing 2 files from developer build…');
  await waitFor('the files', () => existsSync(join(client, 'Data', 'dev-only.MPQ')) &&
    readFileSync(join(client, 'Data', 'patch.MPQ'), 'utf8') === 'developer patch', 30000);
  // The plan is drawn again after the run: the two files now match the developer build, and
  // patch.MPQ is listed as up to date but different from live.
  await waitFor('the new preview', async () => (await page.locator('#plan-state').innerText()) === 'Everything matches dev-7.', 20000);
  assert.deepEqual(await page.locator('details.plan-group summary .plan-group-name').allInnerTexts(), ['Up to date']);

  // And back to the live version of patch.MPQ.
  await page.click('details.plan-group[data-group="Up to date"] summary');
  await page.locator('input[aria-label="Data/patch.MPQ"]').check();
  await page.locator('input[name="plan-from"][value="live"]').check();
  assert.equal(await page.locator('#plan-hint').innerText(), 'Installs LIVE versions into your developer folder.');
  await page.click('#plan-install');
  await waitFor('the reply', async () => (await page.locator('#plan-msg').innerText()) === 'Installing 1 file from live…');
  await waitFor('the live file', () => readFileSync(join(client, 'Data', 'patch.MPQ')).equals(readFileSync(join(realm.clientDir, 'Data', 'patch.MPQ'))), 30000);
  assert.deepEqual(page.errors, []);
});
