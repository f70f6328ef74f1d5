// The renderer card on the developer channel against the test realm's developer build: pick
// "on12", confirm, and realm.dll becomes that build while the one it replaced waits in the
// backup folder; one step back brings the previous build back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { missingPrerequisite, scratch, startRealm, startLauncher, openPage, waitFor, postFromPage } from './harness.mjs';

const account = { name: 'renderer', password: 'switch-and-back' };
const logonHost = `127.9.${(process.pid >> 8) & 255}.${4 + (process.pid % 249)}`;

function sha256(path) {
  return existsSync(path) ? createHash('sha256').update(readFileSync(path)).digest('hex') : '';
}

test('the renderer card switches realm.dll to on12 and steps back to the previous build', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('renderer');
  const realm = await startRealm(root, { size: '1M', logonHost, account, args: ['--dev-dir', join(root, 'dev')] });
  const catalog = JSON.parse(await realm.control('GET', '/downloads/dev-renderers.json'));
  const d3d9 = catalog.variants.d3d9.sha256;
  const on12 = catalog.variants.on12.sha256;

  const client = join(root, 'client');
  const dll = join(client, 'realm.dll');
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    channel: 'dev',
    dev_install_dir: client,
    install_dir: join(root, 'live'),
    realmlist: logonHost,
  });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);
  // The first sync on the developer channel installs the default variant.
  assert.equal((await postFromPage(page, '/api/install')).ok, true);
  await waitFor('the default renderer installed', () => sha256(dll) === d3d9, 60000);

  await page.click('[data-panel=options]');
  const card = page.locator('#renderer-card');
  await waitFor('the renderer card', async () => (await card.isVisible()) &&
    (await page.locator('#renderer-note').innerText()).includes('previous DLL is kept for rollback'));
  assert.equal(await page.locator('#renderer-choice').inputValue(), 'd3d9');
  assert.equal(await page.locator('#renderer-rollback').isVisible(), false);
  const active = () => page.locator('#renderer-active').innerText();
  assert.equal(await active(), 'In use: D3D9 (default)');

  await page.selectOption('#renderer-choice', 'on12');
  await page.click('#renderer-install');
  const dialog = page.getByRole('dialog', { name: 'Try the experimental renderer?' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /The current DLL will be backed up/);
  await dialog.getByRole('button', { name: 'Install On12' }).click();
  await waitFor('realm.dll is the on12 build', () => sha256(dll) === on12, 60000);
  assert.equal(sha256(join(root, 'state', 'Korval', 'renderer-backups', `${d3d9}.dll`)), d3d9);

  // The card reloads when the run ends and offers the step back; the run's message gives way
  // to its outcome, and the card names the build in use.
  const rollback = page.locator('#renderer-rollback');
  await waitFor('the rollback button', () => rollback.isVisible());
  await waitFor('the outcome', async () => (await page.locator('#renderer-msg').innerText()) === 'Switched to D3D9-on-12 (experimental).');
  assert.equal(await active(), 'In use: D3D9-on-12 (experimental)');
  await rollback.click();
  await waitFor('realm.dll is the previous build again', () => sha256(dll) === d3d9, 60000);
  await waitFor('the restored note', async () =>
    (await page.locator('#renderer-note').innerText()).startsWith('Using the restored DLL.'));
  assert.equal(await page.locator('#renderer-choice').inputValue(), 'd3d9');
  assert.equal(await active(), 'In use: the DLL restored from the backup');
  assert.deepEqual(page.errors, []);
});
