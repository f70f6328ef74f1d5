// Copying the developer install into the empty live folder from Options → Client folders: the
// offer, the copy with its progress in the action bar, and a cancel that stops it between files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { missingPrerequisite, scratch, startLauncher, openPage, waitFor } from './harness.mjs';

// A developer install: Wow.exe, an archive, add-on files, and its own logs that stay behind.
function developerInstall(root, addonFiles) {
  const dev = join(root, 'dev');
  mkdirSync(join(dev, 'Data'), { recursive: true });
  mkdirSync(join(dev, 'Logs'), { recursive: true });
  mkdirSync(join(dev, 'Interface', 'AddOns', 'Many'), { recursive: true });
  writeFileSync(join(dev, 'Wow.exe'), 'developer exe');
  writeFileSync(join(dev, 'Data', 'common.MPQ'), Buffer.alloc(4 << 20, 7));
  writeFileSync(join(dev, 'Logs', 'Combat.txt'), 'theirs');
  for (let i = 0; i < addonFiles; i++) writeFileSync(join(dev, 'Interface', 'AddOns', 'Many', `f${i}.lua`), `-- ${i}\n`);
  return dev;
}

// The launcher's progress record, read as the page reads it.
function progressOf(page) {
  return page.evaluate(async () => {
    const token = document.querySelector('meta[name="korval-token"]').content;
    const res = await fetch('/api/state', { headers: { 'X-Korval-Token': token } });
    return (await res.json()).progress;
  });
}

async function openFolders(t, root, dev) {
  const live = join(root, 'live');
  const launcher = await startLauncher(root, {
    manifest_url: 'http://127.0.0.1:9/downloads/manifest.json',
    install_dir: live,
    dev_install_dir: dev,
    channel: 'live',
  });
  const page = await openPage(t, root, [launcher]);
  await page.goto(launcher.url);
  await page.click('[data-panel=options]');
  await page.click('[data-options-tab=folders]');
  await waitFor('the copy offer', () => page.locator('#seed-card').isVisible());
  return { page, live };
}

test('the empty live folder is filled from the developer install, without its logs', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('seed');
  const dev = developerInstall(root, 20);
  const { page, live } = await openFolders(t, root, dev);

  assert.match(await page.locator('#seed-note').innerText(), new RegExp(`^This folder is empty\\. Copy the client from ${dev.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} instead`));
  await page.click('#seed-copy');
  await waitFor('the copy to end', async () => (await progressOf(page)).phase === 'Copied');
  // The note said "Copying … — watch the bar below." while it ran; a copy this small may be over
  // before anyone reads it, so the note's last word is what is checked.
  await waitFor('the note of the finished copy', async () =>
    (await page.locator('#seed-msg').innerText()) === `Copied the client from ${dev}.`);
  assert.equal(readFileSync(join(live, 'Wow.exe'), 'utf8'), 'developer exe');
  assert.equal(readFileSync(join(live, 'Data', 'common.MPQ')).length, 4 << 20);
  assert.equal(readdirSync(join(live, 'Interface', 'AddOns', 'Many')).length, 20);
  assert.ok(!existsSync(join(live, 'Logs')), 'the other install\'s logs stay behind');
  // Both folders hold a client now: nothing more to offer.
  await waitFor('the offer to go', () => page.locator('#seed-card').isHidden(), 10000);
  assert.deepEqual(page.errors, []);
});

test('a copy shows its progress and Cancel stops it between files', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('seed-cancel');
  const dev = developerInstall(root, 30000);
  const { page, live } = await openFolders(t, root, dev);

  await page.click('#seed-copy');
  await waitFor('the copy phase', async () => (await page.locator('#phase').innerText()).includes('Copying the client'));
  await page.click('#cancel');
  await waitFor('the cancel', async () => (await page.locator('#phase').innerText()).includes('Cancelled'), 30000);
  const copied = existsSync(join(live, 'Interface', 'AddOns', 'Many'))
    ? readdirSync(join(live, 'Interface', 'AddOns', 'Many')).length : 0;
  assert.ok(copied < 30000, `stopped before the end (${copied} add-on files copied)`);
  assert.ok(!readdirSync(live, { recursive: true }).some((f) => String(f).endsWith('.part')), 'no half-written file');
  assert.deepEqual(page.errors, []);
});
