// The launcher's own update in a real browser: the test realm publishes a newer build (this
// same executable under a higher version number, with its checksum); the page's update button
// refuses a build that does not match its checksum, then installs the real one, and the new
// launcher starts alone in its folder and removes the previous executable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, chmodSync, mkdirSync, existsSync, readFileSync, readlinkSync, realpathSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  missingPrerequisite, scratch, startRealm, startLauncher, fakeOpener, openPage, waitFor, sleep, launcherBin, artifacts,
} from './harness.mjs';

const account = { name: 'e2e', password: 'update-me' };
const logonHost = `127.3.${(process.pid >> 8) & 255}.${2 + (process.pid % 250)}`;
const versionDoc = '/downloads/launcher-linux-x86_64.json';
const text = (page, sel) => page.locator(sel).innerText();

// A launcher the test did not start itself (the one the update started), stopped at the end.
function adopted(pid) {
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  return {
    async stop() {
      if (!alive()) return;
      process.kill(pid, 'SIGTERM');
      await waitFor('the new launcher to stop', () => !alive(), 15000).catch(() => process.kill(pid, 'SIGKILL'));
    },
  };
}

test('the update button refuses a build that fails its checksum, then installs the new build and restarts', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);

  const root = scratch('selfupdate');
  mkdirSync(artifacts, { recursive: true });
  // The launcher replaces its own file: a copy in a folder of its own.
  const home = join(root, 'app');
  mkdirSync(home);
  const exe = join(home, 'korval-launcher');
  copyFileSync(launcherBin, exe);
  chmodSync(exe, 0o755);
  const realm = await startRealm(root, {
    logonHost, account, args: ['--launcher-release', launcherBin, '--launcher-version', '99.0.0'],
  });
  // First the version document names a checksum the build does not have.
  const size = statSync(launcherBin).size;
  await realm.control('POST', '/_documents', {
    path: versionDoc,
    json: { version: '99.0.0', url: 'korval-launcher-linux-x86_64', size, sha256: 'a'.repeat(64) },
  });
  // The new launcher starts without -no-browser: it must find no display and no browser here.
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    push_url: `${realm.url}/launcher,launcher-dev/sse`,
    install_dir: join(root, 'client'),
    realmlist: logonHost,
  }, { exe, pathPrefix: fakeOpener(root).bin, env: { DISPLAY: '', WAYLAND_DISPLAY: '' }, port: 7788 });
  const lockFile = join(root, 'state', 'Korval', 'launcher.lock');
  const successor = {
    async stop() {
      try {
        const { pid } = JSON.parse(readFileSync(lockFile, 'utf8'));
        if (pid !== launcher.proc.pid) await adopted(pid).stop();
      } catch {}  // no lock file, or no new launcher
    },
  };
  const servers = [launcher, realm, successor];
  const page = await openPage(t, root, servers);
  const shot = (name) => page.screenshot({ path: join(artifacts, `${name}.png`) });
  const before = statSync(exe).ino;
  const untouched = () => {
    assert.equal(statSync(exe).ino, before, 'the running launcher was replaced');
    assert.ok(!existsSync(`${exe}.new`), 'the refused download was left behind');
    assert.ok(!existsSync(`${exe}.old`));
  };

  await page.goto(launcher.url);
  const button = page.locator('#update-btn');
  await waitFor('the update offer', () => button.isVisible(), 30000);
  assert.equal(await text(page, '#update-btn'), 'Update to 99.0.0');
  await shot('update-01-offered');

  // Refused: the download does not match the published checksum; nothing is replaced.
  await button.click();
  await waitFor('the refusal', async () => /does not match its published checksum/.test(await text(page, '#hero-status')), 60000);
  assert.equal(await text(page, '#update-btn'), 'Update to 99.0.0');
  assert.ok(await button.isEnabled());
  assert.match(launcher.output, /update failed: the download does not match its published checksum — got [0-9a-f]{16}, expected aaaaaaaaaaaaaaaa/);
  untouched();
  await shot('update-02-refused');

  // The realm publishes the right document and announces it: the launcher checks at once.
  const asked = async () => JSON.parse(await realm.control('GET', `/_requests?path=${versionDoc}`)).length;
  const seen = await asked();
  await realm.control('DELETE', `/_documents?path=${versionDoc}`);
  await realm.control('POST', '/_push', { event: 'launcher' });
  await waitFor('the announced check', async () => (await asked()) > seen, 30000);
  await sleep(1000);  // the answer is stored once the check has read it

  const token = () => page.locator('meta[name="korval-token"]').getAttribute('content');
  const oldToken = await token();
  await button.click();
  await waitFor('the restart', async () => (await text(page, '#update-btn')) === 'Restarting…', 60000);
  await shot('update-03-restarting');
  const ended = await launcher.exited;
  assert.deepEqual(ended, { code: 0, signal: null });
  assert.match(launcher.output, /updating launcher to 99\.0\.0/);
  assert.match(launcher.output, new RegExp(`updated launcher installed at ${realpathSync(exe).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));

  // The new launcher writes into the same output: it waited for the old one to end, serves its
  // page, and removed the previous executable as it started.
  const newUrl = await waitFor('the new launcher', () => {
    const all = [...launcher.output.matchAll(/launcher UI at (http:\/\/127\.0\.0\.1:\d+\/)/g)];
    return all.length >= 2 && all[all.length - 1][1];
  }, 60000);
  const record = JSON.parse(readFileSync(lockFile, 'utf8'));
  assert.notEqual(record.pid, launcher.proc.pid);
  assert.equal(newUrl, `http://127.0.0.1:${record.port}/`);
  assert.ok(!record.handing_over);
  await waitFor('the previous executable to go', () => /removed the previous launcher version/.test(launcher.output));
  assert.ok(!existsSync(`${exe}.old`));
  assert.ok(!existsSync(`${exe}.new`));
  assert.notEqual(statSync(exe).ino, before, 'the new build took the launcher\'s name');
  assert.doesNotMatch(launcher.output, /already running/);

  // Started as if opened anew: no arguments, in its own folder, from the installed file.
  const argv = readFileSync(`/proc/${record.pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  assert.deepEqual(argv, [realpathSync(exe)]);
  assert.equal(readlinkSync(`/proc/${record.pid}/cwd`), realpathSync(home));

  // On the default port the new launcher takes the old one's place, and the page reconnects by
  // itself (when another program holds that port, both runs had to take another one).
  if (launcher.url === 'http://127.0.0.1:7788/' && newUrl === launcher.url) {
    await waitFor('the page to reconnect', async () => {
      const now = await token().catch(() => null);
      return now && now !== oldToken;
    }, 30000);
  } else {
    await page.goto(newUrl);
  }
  await waitFor('the new page', () => button.isVisible(), 30000);
  assert.equal(await text(page, '#update-btn'), 'Update to 99.0.0');
  await shot('update-04-restarted');
  assert.deepEqual(page.errors, []);
});
