// The folder buttons in a plain browser: the launcher opens the desktop's folder chooser (here
// a fake portal on a private session bus) and the page takes the folder it answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { missingPrerequisite, scratch, startLauncher, startFakePortal, openPage, waitFor } from './harness.mjs';

const fileUri = (path) => 'file://' + path.split('/').map(encodeURIComponent).join('/');

test('in a plain browser the Browse buttons ask the launcher for the desktop folder dialog', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('folderpick');
  const portal = await startFakePortal(root);
  const launcher = await startLauncher(root, {
    manifest_url: 'http://127.0.0.1:9/downloads/manifest.json',
    install_dir: join(root, 'Games', 'Korval'),
  }, { env: { DBUS_SESSION_BUS_ADDRESS: portal.address } });
  const page = await openPage(t, root, [launcher, portal]);
  await page.goto(launcher.url);

  // The setup card's chooser: the folder comes back into the field and is described.
  const chosen = join(root, 'My Games', 'Korval WoW');
  mkdirSync(chosen, { recursive: true });
  portal.answer(0, [fileUri(chosen)]);
  await waitFor('the setup chooser', () => page.locator('#choose-folder').isVisible());
  await page.click('#choose-folder');
  await waitFor('the chosen folder in the field', async () => (await page.inputValue('#setup-dir')) === chosen);
  await waitFor('the chosen folder described', async () =>
    (await page.locator('#setup-note').innerText()) === 'Nothing here yet — a fine place to install the client.');
  assert.equal(portal.calls()[0].title, 'Where should the Korval client be installed?');
  assert.equal(portal.calls()[0].options.directory, true);

  // Options → Client folders: Browse fills the live folder and offers to save it; a cancelled
  // dialog leaves the field alone.
  await page.click('[data-panel=options]');
  await page.click('[data-options-tab=folders]');
  await waitFor('the Browse button', () => page.locator('#live-browse').isVisible());
  const other = join(root, 'Other');
  mkdirSync(other);
  portal.answer(0, [fileUri(other)]);
  await page.click('#live-browse');
  await waitFor('the live folder filled', async () => (await page.inputValue('#installdir')) === other);
  assert.ok(await page.locator('#live-save').isVisible());
  portal.answer(1);
  await page.click('#live-browse');
  await waitFor('the second dialog', async () => portal.calls().length === 3);
  assert.equal(await page.inputValue('#installdir'), other);
  assert.deepEqual(page.errors, []);
});
