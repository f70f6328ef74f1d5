// The developer build in a folder of its own, next to a complete live client: the setup card
// takes the folder, Install is offered, and only what differs from live is downloaded — the rest
// is copied from the live folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { copyLiveClient, publishDevBuild } from './devbuild.mjs';
import { missingPrerequisite, scratch, startRealm, startLauncher, openPage, waitFor } from './harness.mjs';

const account = { name: 'builder', password: 'its-own-folder' };
const logonHost = `127.10.${(process.pid >> 8) & 255}.${11 + (process.pid % 240)}`;

test('a first developer install in its own folder downloads only what differs', { timeout: 150000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('devfolder');
  const realm = await startRealm(root, { size: '1M', logonHost, account });
  const dev = await publishDevBuild(realm, { changed: { 'Data/enUS/tos.txt': 'the developer terms' } });
  const live = join(root, 'live');
  copyLiveClient(realm, live);
  const devDir = join(root, 'developer');

  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: live,
    dev_install_dir: devDir,
    channel: 'dev',
    realmlist: logonHost,
  });
  const page = await openPage(t, root, [launcher, realm]);
  await page.goto(launcher.url);
  await waitFor('the setup card', () => page.locator('#setup-card').isVisible());
  assert.equal(await page.locator('#setup-dir').inputValue(), devDir);
  assert.ok(await page.locator('#primary').isDisabled(), 'the folder is to be confirmed first');
  await realm.control('DELETE', '/_requests');

  await page.click('#use-folder');
  await waitFor('Install to be offered', () => page.locator('#primary').isEnabled());
  await page.click('#primary');
  await waitFor('the developer build installed', async () => /play/i.test(await page.locator('#primary').innerText()), 90000);

  assert.equal(readFileSync(join(devDir, 'Data', 'enUS', 'tos.txt'), 'utf8'), 'the developer terms');
  for (const f of dev.files) assert.equal(readFileSync(join(devDir, ...f.path.split('/'))).length, f.size, f.path);
  const fetched = JSON.parse(await realm.control('GET', '/_requests'))
    .filter((r) => r.method === 'GET' && (r.path.startsWith('/downloads/Data') || r.path.startsWith('/downloads/Wow') || r.path.startsWith('/downloads/dev/')))
    .map((r) => r.path);
  assert.deepEqual([...new Set(fetched)], ['/downloads/dev/tos.txt']);
  assert.deepEqual(page.errors, []);
});
