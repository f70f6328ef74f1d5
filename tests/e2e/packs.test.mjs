// The Mods panel's content packs against the test realm's packs: a tick waits for Apply like an
// add-on's, a ticked and applied pack's files arrive in the client folder, unticking and
// applying removes exactly those files (the player's own patch in Data/ stays), every row says
// what it is and what Apply will do, and the realm's text shows as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { missingPrerequisite, scratch, startRealm, startLauncher, openPage, waitFor, noRunActive } from './harness.mjs';

const account = { name: 'packer', password: 'tick-and-untick' };
const logonHost = `127.9.${(process.pid >> 8) & 255}.${5 + (process.pid % 248)}`;

// The launcher on this realm's client and pack documents, installing into client, its Mods panel open.
async function openMods(t, root, realm, client) {
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    pack_index_url: `${realm.url}/downloads/packs/index.json`,
    install_dir: client,
    realmlist: logonHost,
  });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);
  await page.click('[data-panel=mods]');
  return page;
}

test('a content pack is downloaded when ticked and removed when unticked; the player\'s own file stays', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('packs');
  const packs = join(root, 'packs');
  const realm = await startRealm(root, { size: '1M', logonHost, account, args: ['--packs', packs] });
  // The realm describes a pack with text that tries to be markup.
  writeFileSync(join(packs, 'dxvk', '.pack.json'),
    JSON.stringify({ name: 'DXVK renderer', description: '<img src=x onerror=alert(1)>' }));
  await realm.control('POST', '/_packs/republish');

  const client = join(root, 'client');
  const data = join(client, 'Data');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(client, 'Wow.exe'), 'exe');
  writeFileSync(join(data, 'patch-mine.MPQ'), 'the player\'s own');
  const page = await openMods(t, root, realm, client);
  const card = page.locator('#pack-card');
  const list = page.locator('#pack-list');
  await waitFor('the pack list', async () => (await list.innerText()).includes('Sharper world textures'));
  assert.equal(await card.isVisible(), true);
  const text = await list.innerText();
  assert.match(text, /<img src=x onerror=alert\(1\)>/);  // shown as text ...
  assert.equal(await list.locator('img').count(), 0);     // ... never made an element
  assert.match(text, /1\.0 MB/);

  const hd = list.getByRole('checkbox', { name: 'Sharper world textures' });
  const hdState = () => list.locator('.row-item', { has: page.getByRole('checkbox', { name: 'Sharper world textures' }) })
    .locator('.row-state').innerText();
  const apply = page.locator('#mods-apply');
  assert.equal(await hdState(), 'Not installed');
  // A tick is a choice until Apply: nothing is fetched yet.
  await hd.check();
  assert.equal(await hdState(), 'Will be installed');
  assert.equal(await apply.innerText(), 'Apply: install 1, remove 0 · 1.0 MB');
  const archives = ['patch-K.MPQ', 'patch-L.MPQ'].map((name) => join(data, name));
  assert.ok(await noRunActive(page));
  assert.equal(archives.some(existsSync), false);
  await apply.click();
  await waitFor('the pack on disk', () => archives.every(existsSync));
  assert.equal(existsSync(join(client, 'dxgi.dll')), false);
  // The files land before the run has ended; a removal during it would be refused.
  await waitFor('the run to end', () => noRunActive(page));
  await waitFor('the row installed', async () => (await hdState()) === 'Installed');
  assert.equal(await apply.isDisabled(), true);

  await hd.uncheck();
  assert.equal(await hdState(), 'Will be removed');
  assert.equal(await apply.innerText(), 'Apply: install 0, remove 1');
  await apply.click();
  const msg = page.locator('#mods-msg');
  await waitFor('the removal reported', async () => (await msg.innerText()) === 'Removed Sharper world textures — 1.0 MB freed.');
  assert.equal(archives.some(existsSync), false);
  assert.ok(existsSync(join(data, 'patch-mine.MPQ')));
  assert.equal(await hd.isChecked(), false);
  await waitFor('the row redrawn', async () => (await hdState()) === 'Not installed');

  // After a reload the choice is what the launcher recorded.
  await page.reload();
  await page.click('[data-panel=mods]');
  await waitFor('the list again', async () => (await list.innerText()).includes('Sharper world textures'));
  assert.equal(await list.getByRole('checkbox', { name: 'Sharper world textures' }).isChecked(), false);
});

test('a pack that would replace the player\'s own file asks first, keeps the file and puts it back', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('packs-own');
  const packs = join(root, 'packs');
  const realm = await startRealm(root, { size: '1M', logonHost, account, args: ['--packs', packs] });
  const client = join(root, 'client');
  mkdirSync(client, { recursive: true });
  writeFileSync(join(client, 'Wow.exe'), 'exe');
  writeFileSync(join(client, 'dxgi.dll'), 'the player\'s own renderer');
  const page = await openMods(t, root, realm, client);
  const list = page.locator('#pack-list');
  const msg = page.locator('#mods-msg');
  const apply = page.locator('#mods-apply');
  await waitFor('the pack list', async () => (await list.innerText()).includes('DXVK renderer'));
  const dxvk = list.getByRole('checkbox', { name: 'DXVK renderer' });

  // Declined: nothing changes and the tick goes back.
  await dxvk.check();
  await apply.click();
  const dialog = page.locator('#confirm-dialog');
  await waitFor('the question', () => dialog.isVisible());
  assert.match(await dialog.innerText(), /dxgi\.dll/);
  await page.getByRole('button', { name: 'Leave them' }).click();
  await waitFor('the tick put back', async () => !(await dxvk.isChecked()));
  assert.match(await msg.innerText(), /your files stay as they are/);
  assert.equal(readFileSync(join(client, 'dxgi.dll'), 'utf8'), 'the player\'s own renderer');

  // Agreed: the pack's renderer goes in, the player's is kept and comes back at the untick.
  await dxvk.check();
  await apply.click();
  await waitFor('the question again', () => dialog.isVisible());
  await page.getByRole('button', { name: 'Replace and keep mine' }).click();
  await waitFor('the pack on disk', () => existsSync(join(client, 'dxvk.conf')));
  await waitFor('the run to end', () => noRunActive(page));
  assert.notEqual(readFileSync(join(client, 'dxgi.dll'), 'utf8'), 'the player\'s own renderer');
  await waitFor('the row installed', async () => !(await apply.isEnabled()) && (await dxvk.isChecked()));
  await dxvk.uncheck();
  await apply.click();
  await waitFor('the removal reported', async () => (await msg.innerText()).includes('Your own dxgi.dll is back.'));
  assert.equal(readFileSync(join(client, 'dxgi.dll'), 'utf8'), 'the player\'s own renderer');
  assert.equal(existsSync(join(client, 'dxvk.conf')), false);
});
