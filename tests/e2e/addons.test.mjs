// The Mods panel's add-ons against the test realm's bundle: the required ones come with the
// first Install, an optional add-on ticked and applied arrives on disk, unticked and applied
// goes again, and the player's own add-on stays. A hostile TOC title shows as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { missingPrerequisite, scratch, startRealm, startLauncher, openPage, waitFor, noRunActive } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const account = { name: 'modder', password: 'tick-and-apply' };
const logonHost = `127.9.${(process.pid >> 8) & 255}.${3 + (process.pid % 250)}`;

// The launcher on this realm's client and add-on documents, installing into client, its page open.
async function openLauncher(t, root, realm, client) {
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    addon_manifest_url: `${realm.url}/addons/manifest.json`,
    install_dir: client,
    realmlist: logonHost,
  });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);
  return page;
}

test('an optional add-on is installed and removed from the Mods panel; the player\'s own stays', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('addons');
  const bundle = join(root, 'bundle');
  const realm = await startRealm(root, { size: '1M', logonHost, account, args: ['--addons', bundle] });
  // The realm ships a TOC whose title tries to be markup.
  copyFileSync(join(here, '..', 'fixtures', 'content', 'toc', 'hostile.toc'),
    join(bundle, 'Interface', 'AddOns', 'QuestPingData', 'QuestPingData.toc'));
  await realm.control('POST', '/_addons/republish');

  const client = join(root, 'client');
  const addons = join(client, 'Interface', 'AddOns');
  mkdirSync(join(addons, 'MyOwn'), { recursive: true });
  writeFileSync(join(client, 'Wow.exe'), 'exe');
  writeFileSync(join(addons, 'MyOwn', 'MyOwn.toc'), '## Title: My Own\n');
  writeFileSync(join(addons, 'MyOwn', 'MyOwn.lua'), 'print(1)\n');
  const page = await openLauncher(t, root, realm, client);
  await page.click('[data-panel=mods]');
  const list = page.locator('#addon-list');
  await waitFor('the add-on list', async () => (await list.innerText()).includes('Auction Helper'));

  const text = await list.innerText();
  assert.match(text, /Includes KorvalBags, KorvalMeters/);
  assert.match(text, /YOUR OWN ADD-ONS|Your own add-ons/i);
  assert.match(text, /<img src=x onerror=alert\(1\)>/);   // shown as text ...
  assert.equal(await list.locator('img').count(), 0);       // ... never made an element
  assert.equal(await list.getByRole('checkbox', { name: 'MyOwn' }).count(), 0);

  const apply = page.locator('#mods-apply');
  const rowState = (name) => list.locator('.row-item', { has: page.getByRole('checkbox', { name }) }).locator('.row-state').innerText();
  assert.equal(await apply.isDisabled(), true);
  assert.equal(await rowState('Auction Helper'), 'Not installed');
  await list.getByRole('checkbox', { name: 'Auction Helper' }).check();
  assert.equal(await rowState('Auction Helper'), 'Will be installed');
  // The count and the size in the same words as the row's.
  const size = (await list.locator('.row-item', { has: page.getByRole('checkbox', { name: 'Auction Helper' }) }).innerText())
    .match(/\d+ files? · ([\d.]+ [KMG]?B)/)[1];
  assert.match(size, /^\d+(\.\d)? ?[KMG]?B$/);
  assert.equal(await apply.innerText(), `Apply: install 1, remove 0 · ${size}`);
  await apply.click();
  const lua = join(addons, 'Auction Helper', 'Auction Helper.lua');
  await waitFor('the add-on on disk', () => existsSync(lua));
  await waitFor('the list redrawn as installed', async () =>
    (await list.getByRole('checkbox', { name: 'Auction Helper' }).isChecked()));
  // The files land before the run has ended; a second Apply during it would be refused.
  await waitFor('the run to end', () => noRunActive(page));

  await waitFor('the row installed', async () => (await rowState('Auction Helper')) === 'Installed');
  await list.getByRole('checkbox', { name: 'Auction Helper' }).uncheck();
  assert.equal(await rowState('Auction Helper'), 'Will be removed');
  assert.equal(await apply.innerText(), 'Apply: install 0, remove 1');
  await apply.click();
  await waitFor('the add-on gone', () => !existsSync(join(addons, 'Auction Helper')));
  await waitFor('the removal said', async () => (await page.locator('#mods-msg').innerText()) === `Removed Auction Helper — ${size} freed.`);
  assert.ok(existsSync(join(addons, 'MyOwn', 'MyOwn.lua')));
  assert.ok(existsSync(join(addons, 'KorvalCore', 'KorvalCore.lua')));  // required, kept
});

test('the first Install into an empty folder brings the required add-ons, and the log says it installed', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('addons-first');
  const realm = await startRealm(root, { size: '1M', logonHost, account, args: ['--addons', join(root, 'bundle')] });
  const client = join(root, 'client');
  const page = await openLauncher(t, root, realm, client);
  await page.click('#use-folder');
  await waitFor('Install to be offered', () => page.locator('#primary').isEnabled());
  await page.click('#primary');
  await waitFor('the install to end', async () => existsSync(join(client, 'Wow.exe')) && noRunActive(page), 60000);
  assert.ok(existsSync(join(client, 'Interface', 'AddOns', 'KorvalCore', 'KorvalCore.lua')));
  assert.equal(existsSync(join(client, 'Interface', 'AddOns', 'QuestPing')), false);

  await page.click('[data-panel=log]');
  const log = page.locator('#log-box');
  await waitFor('the closing line', async () => /install finished in .* — installed \d+ files/.test(await log.innerText()));
  assert.doesNotMatch(await log.innerText(), /republished|repair/);
});

test('a folder of the player\'s own under a published add-on\'s name is shown and left alone', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('addons-clash');
  const bundle = join(root, 'bundle');
  const realm = await startRealm(root, { size: '1M', logonHost, account, args: ['--addons', bundle] });
  const client = join(root, 'client');
  const addons = join(client, 'Interface', 'AddOns');
  mkdirSync(join(addons, 'QuestPing'), { recursive: true });
  writeFileSync(join(client, 'Wow.exe'), 'exe');
  writeFileSync(join(addons, 'QuestPing', 'QuestPing.lua'), '-- the player\'s own\n');
  const page = await openLauncher(t, root, realm, client);
  await page.click('[data-panel=mods]');
  const list = page.locator('#addon-list');
  await waitFor('the add-on list', async () => (await list.innerText()).includes('QuestPing'));
  const clash = list.locator('.addon-clash');
  assert.equal(await clash.count(), 1);
  assert.match(await clash.innerText(), /Your own folder Interface\/AddOns\/QuestPing has this add-on's name/);
  const row = list.getByRole('checkbox', { name: 'QuestPing' });
  assert.equal(await row.isDisabled(), true);
  assert.equal(await row.isChecked(), false);
  assert.equal(readFileSync(join(addons, 'QuestPing', 'QuestPing.lua'), 'utf8'), '-- the player\'s own\n');
  assert.equal(existsSync(join(addons, 'QuestPing', 'QuestPing.toc')), false);
});
