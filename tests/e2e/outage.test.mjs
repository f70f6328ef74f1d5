// The realm lost in the middle of a download, in a real browser against the real launcher: the
// page keeps the bar where the parts are, says whose outage it is in a player's words, counts
// down to the next try with "Retry now" and Cancel, and the download goes on when the realm
// is back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { missingPrerequisite, scratch, startRealm, startLauncher, openPage, waitFor, postFromPage } from './harness.mjs';

const account = { name: 'outage', password: 'comes-back' };
const logonHost = `127.9.${(process.pid >> 8) & 255}.${2 + (process.pid % 250)}`;
const text = (page, sel) => page.locator(sel).innerText();

// A host outside the realm that answers: any TCP listener.
async function outsideHost(t) {
  const server = createServer((socket) => socket.end());
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  return `127.0.0.1:${server.address().port}`;
}

async function state(page) {
  return page.evaluate(async () => {
    const token = document.querySelector('meta[name="korval-token"]').content;
    return (await fetch('/api/state', { headers: { 'X-Korval-Token': token } })).json();
  });
}

test('the realm lost mid-download: the bar stays, the page says so and counts down, and the download goes on', { timeout: 120000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('outage');
  const slow = ['--fault', 'rate=1M'];
  let realm = await startRealm(root, { size: '48M', logonHost, account, args: slow });
  const port = new URL(realm.url).port;
  const client = join(root, 'client');
  mkdirSync(client, { recursive: true });
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    push_url: `${realm.url}/launcher,launcher-dev/sse`,
    install_dir: client,
    realmlist: logonHost,
    outside_hosts: [await outsideHost(t)],
  });
  const servers = [launcher, { stop: () => realm.stop() }];
  const page = await openPage(t, root, servers);
  await page.goto(launcher.url);

  assert.equal((await postFromPage(page, '/api/install')).ok, true);
  await waitFor('a quarter of the download', async () => {
    const p = (await state(page)).progress;
    return p.active && p.bytes_done > p.bytes_total / 4;
  }, 60000);
  await realm.stop();

  // Whose outage it is, in a player's words; the countdown; the bar where the parts are.
  await waitFor('the realm named as the one at fault', async () => /^The realm is offline/.test(await text(page, '#hero-status')), 30000);
  assert.match(await text(page, '#phase'), /^Waiting for the realm · retrying in \d+:\d\d$/);
  assert.doesNotMatch(await text(page, '#hero-status'), /internet connection|check your connection/i);
  assert.equal(await text(page, '#primary'), 'Retry now');
  assert.equal(await page.locator('#cancel').isVisible(), true);
  assert.match(await text(page, '#detail'), / of [\d.]+ MB on the disk — the download goes on from there$/);
  const s = await state(page);
  assert.ok(s.progress.bytes_done > s.progress.bytes_total / 4, `bar fell to ${s.progress.bytes_done}`);
  assert.equal(await page.locator('#fill').evaluate((el) => el.classList.contains('error')), false);
  assert.ok(parseFloat(await page.locator('#fill').evaluate((el) => el.style.width)) >= 25);
  const first = await text(page, '#phase');
  await waitFor('the countdown to move', async () => (await text(page, '#phase')) !== first, 5000);

  // "Retry now" while the realm is still away: the try fails, and the bar and "x of y" stay
  // exactly as the stopped run left them.
  const figures = async () => {
    const { progress: p } = await state(page);
    return { done: p.bytes_done, total: p.bytes_total, pct: p.current_pct, files_left: p.files_left };
  };
  const stopped = await figures();
  const detail = await text(page, '#detail');
  const tries = (await state(page)).retry.tries;
  await page.locator('#primary').click();
  await waitFor('the asked-for try to find the realm still away', async () => {
    const now = await state(page);
    return now.retry && now.retry.waiting && now.retry.tries > tries;
  }, 30000);
  assert.deepEqual(await figures(), stopped);
  assert.match(await text(page, '#phase'), /^Waiting for the realm · retrying in \d+:\d\d$/);
  assert.equal(await text(page, '#detail'), detail);

  // Cancel while the retry waits: a cancelled run, with what is on the disk still shown.
  await page.locator('#cancel').click();
  await waitFor('the cancelled run', async () => (await text(page, '#phase')) === 'Cancelled', 10000);
  const cancelled = await state(page);
  assert.equal(cancelled.retry, undefined);
  assert.equal(cancelled.progress.error, undefined);
  assert.deepEqual(await figures(), stopped);
  assert.doesNotMatch(await text(page, '#hero-status'), /internet|connection|cannot be reached/i);
  assert.equal(await page.locator('#cancel').isVisible(), false);
  assert.equal(await page.locator('#track').evaluate((el) => el.classList.contains('idle')), false);
  assert.equal(await page.locator('#fill').evaluate((el) => el.classList.contains('error')), false);
  assert.equal(await text(page, '#primary'), 'Install', 'an interrupted first install is still not installed');
  assert.match(await text(page, '#detail'), /^[\d.]+ MB of [\d.]+ MB on the disk — press Install to go on$/);

  // The realm is back; the player goes on, and the download ends from the parts.
  realm = await startRealm(root, { logonHost, account, port });
  assert.equal((await postFromPage(page, '/api/install')).ok, true);
  await waitFor('the download to finish', async () => {
    const now = await state(page);
    return now.progress.done && !now.retry;
  }, 60000);
  assert.equal(await text(page, '#hero-status').then((h) => /offline/.test(h)), false);
  assert.deepEqual(page.errors, []);
});
