// The page in a real browser against the real launcher and the test realm: a newcomer picks a
// folder, installs with live progress, cancels, installs again, repairs a damaged file, signs
// in and plays. Screenshots of the main states go to tests/e2e/artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, openSync, writeSync, closeSync, statSync, readdirSync, existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join, relative } from 'node:path';
import {
  missingPrerequisite, scratch, startRealm, fakeWine, fakeOpener, noKeyring, startLauncher, openPage,
  waitFor, artifacts, postFromPage,
} from './harness.mjs';

const account = { name: 'e2e', password: 'frost-and-fire' };
// The logon port is fixed, so the logon server gets a loopback address of this run's own.
const logonHost = `127.1.${(process.pid >> 8) & 255}.${2 + (process.pid % 250)}`;

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');
const text = (page, sel) => page.locator(sel).innerText();

function largestFile(dir) {
  let best = null;
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (!best || statSync(p).size > statSync(best).size) best = p;
    }
  };
  walk(dir);
  return best;
}

test('install, cancel, install again, repair and play from the page', { timeout: 240000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);

  const root = scratch('flow');
  mkdirSync(artifacts, { recursive: true });
  // The realm's name is published text: it must reach the page as text, never as markup.
  const realmName = '<img src=x onerror=alert(1)>';
  const realm = await startRealm(root, { logonHost, account, realmName });
  const wine = fakeWine(root);
  const game = join(root, 'Games', 'Korval');
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: join(root, 'not chosen yet'),
    realmlist: logonHost,
  }, { pathPrefix: wine.bin });
  const page = await openPage(t, root, [launcher, realm]);
  const pageErrors = page.errors;
  const shot = (name) => page.screenshot({ path: join(artifacts, `${name}.png`) });
  const phase = () => text(page, '#phase');
  const waitPhase = (want, ms = 60000) =>
    waitFor(`phase "${want}"`, async () => (await phase()) === want, ms).catch(async (err) => {
      throw new Error(`${err.message}; phase is "${await phase()}", detail "${await text(page, '#detail')}"\n${launcher.output}`);
    });

  await page.goto(launcher.url);
  await waitPhase('Not installed');
  assert.equal(await text(page, '#primary'), 'Install');
  assert.ok(await page.locator('#primary').isDisabled(), 'Install waits for a chosen folder');

  // Choose a folder.
  await page.fill('#setup-dir', game);
  await page.click('#use-folder');
  await waitFor('the folder to be taken', async () => (await text(page, '#setup-note')) === 'Ready. Press Install below.');
  assert.ok(await page.locator('#primary').isEnabled());
  await shot('01-folder-chosen');

  // Install with live progress, slowed down by the realm so there is something to watch.
  await realm.control('POST', '/_faults', { kind: 'rate', value: 1 << 19 });
  await page.click('#primary');
  await waitFor('bytes arriving', async () => (await phase()) === 'Downloading' && / of /.test(await text(page, '#detail')));
  await waitFor('the rate', async () => /\/s$/.test(await text(page, '#rate')));
  assert.ok(await page.locator('#cancel').isVisible());
  // The bar's percentage, the files finished and in flight with all their names, and, once
  // the rate settled, the time left in the hero.
  assert.match(await text(page, '#pct'), /^\d+%$/);
  await waitFor('the files in flight', async () => /^\d+\/\d+ · [2-9] downloading$/.test(await text(page, '#files')));
  await waitFor('several names', async () => / of .* — [^,]+(, [^,]+)+$/.test(await text(page, '#detail')));
  await waitFor('the time left', async () => / left$/.test(await text(page, '#hero-bytes')));
  // A speed limit saved while the download runs is in force at the next poll.
  await postFromPage(page, '/api/settings', { speed_limit: 2 });
  await waitFor('the limit', async () => / · limit 2\.0 MB\/s$/.test(await text(page, '#rate')));
  assert.equal(await page.locator('#speedlimit').inputValue(), '2');
  await postFromPage(page, '/api/settings', { speed_limit: 0 });
  await page.waitForTimeout(700);  // let the bar finish its animation for the picture
  await shot('02-downloading');

  // Cancel.
  await page.click('#cancel');
  await waitPhase('Cancelled');
  assert.ok(await page.locator('#cancel').isHidden());
  assert.equal(await text(page, '#primary'), 'Install', 'an interrupted install is still not installed');
  await shot('03-cancelled');

  // Install again, at full speed.
  await realm.control('DELETE', '/_faults');
  await page.click('#primary');
  await waitPhase('Sign in to play');
  assert.equal(await text(page, '#primary'), 'Play');
  assert.ok(!(await page.locator('#ready').isVisible()), 'nothing is ready to launch before the sign-in');
  const damaged = largestFile(realm.clientDir);
  const rel = relative(realm.clientDir, damaged);
  assert.equal(sha256(join(game, rel)), sha256(damaged));
  await shot('04-ready-to-play');

  // Repair after a file was damaged in place (same size, different bytes).
  const fd = openSync(join(game, rel), 'r+');
  writeSync(fd, Buffer.from('not the bytes the realm published'), 0, undefined, 4096);
  closeSync(fd);
  assert.notEqual(sha256(join(game, rel)), sha256(damaged));
  await page.click('#repair');
  assert.equal(await text(page, '#repair'), 'Re-check every file?');
  await page.click('#repair');
  await waitFor('the repair to finish', async () => /repair finished/.test(await page.locator('#log-box').textContent()), 60000);
  await waitPhase('Sign in to play');
  assert.equal(sha256(join(game, rel)), sha256(damaged), 'repair restored the damaged file');

  // Playing needs a signed-in account.
  assert.ok(await page.locator('#primary').isDisabled());
  assert.equal(await text(page, '#primary-note'), 'Sign in to enter the realm');
  await waitFor('the realm status', async () => (await text(page, '#realm-text')) === 'Realm online', 45000);
  assert.equal(await page.locator('#world-line').textContent(), `${realmName}  ·  42 players online`);
  assert.equal(await page.locator('img').count(), 0, 'published text never becomes markup');
  await shot('05-sign-in');
  await page.fill('#account', account.name);
  await page.fill('#password', account.password);
  await page.click('#signin');
  await waitFor('the sign-in', () => page.locator('#signed-in').isVisible(), 30000);
  assert.equal(await text(page, '#signed-name'), account.name);
  await waitPhase('Ready to play');
  assert.ok(await page.locator('#ready').isVisible());

  // Play: the game starts through wine from the client folder, with the realm list written.
  await page.click('#primary');
  const ran = await waitFor('wine to run', () => {
    try {
      return readFileSync(wine.record, 'utf8');
    } catch {
      return '';
    }
  });
  assert.match(ran, /arg=.*Wow\.exe/);
  assert.match(ran, new RegExp(`cwd=${game.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  const realmlist = readFileSync(join(game, 'Data', 'enUS', 'realmlist.wtf'), 'utf8');
  assert.match(realmlist, new RegExp(`set realmlist ${logonHost.replace(/\./g, '\\.')}`, 'i'));
  await waitFor('the game exit to be logged', async () => /the game exited/.test(await page.locator('#log-box').textContent()));
  await shot('06-played');

  // The other panels this build offers draw without errors.
  const panels = await page.locator('.rail-btn:visible').evaluateAll((nodes) => nodes.map((n) => n.dataset.panel));
  for (const panel of panels.filter((p) => p !== 'play')) {
    await page.click(`[data-panel=${panel}]`);
    await page.waitForTimeout(300);
    await shot(`07-${panel}`);
  }
  assert.deepEqual(pageErrors, []);
});

test('the page says when the launcher has stopped and reloads when it is back', { timeout: 60000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('stopped');
  const config = { install_dir: join(root, 'client'), realmlist: '127.0.0.1',
                  manifest_url: 'http://127.0.0.1:9/downloads/manifest.json' };
  const launcher = await startLauncher(root, config);
  const page = await openPage(t, root, [launcher]);
  await page.goto(launcher.url);
  await waitFor('the first state', async () => (await text(page, '#phase')) === 'Not installed');

  // An edited field survives the polls until it is saved.
  await page.click('[data-panel=options]');
  await page.click('[data-options-tab=advanced]');
  await page.fill('#realmlist', 'logon.example.test');
  await page.locator('#parallel').focus();
  await page.waitForTimeout(2500);
  assert.equal(await page.inputValue('#realmlist'), 'logon.example.test');
  await page.click('#save-settings');
  await waitFor('the saved notice', () => page.locator('#saved').isVisible());
  const saved = await page.evaluate(async () => {
    const token = document.querySelector('meta[name="korval-token"]').content;
    return (await fetch('/api/state', { headers: { 'X-Korval-Token': token } })).json();
  });
  assert.equal(saved.config.realmlist, 'logon.example.test');

  await page.click('[data-panel=play]');
  await page.fill('#setup-dir', '/somewhere/typed');
  await launcher.stop();
  await waitFor('the stopped notice', async () => (await text(page, '#phase')) === 'Launcher stopped');
  assert.equal(await text(page, '#detail'), 'The launcher process is no longer running. Start it again — this page reconnects by itself.');
  assert.equal(await page.inputValue('#setup-dir'), '/somewhere/typed', 'the rest of the page stays as it was');
  // Dimmed behind a notice, with every action out of reach.
  assert.ok(await page.locator('#reconnect').isVisible());
  assert.equal(await text(page, '.reconnect-title'), 'Reconnecting…');
  assert.ok(await page.locator('#primary').isDisabled());
  assert.ok(await page.evaluate(() => document.querySelector('.shell').inert), 'no action can be taken');
  await page.screenshot({ path: join(artifacts, '08-launcher-stopped.png') });

  // The launcher comes back on its port with a new token: the page reloads by itself.
  const oldToken = await page.locator('meta[name="korval-token"]').getAttribute('content');
  const port = new URL(launcher.url).port;
  const again = await startLauncher(root, config, { port });
  t.after(() => again.stop());
  await waitFor('the page to reload', async () =>
    (await page.locator('meta[name="korval-token"]').getAttribute('content').catch(() => oldToken)) !== oldToken);
  await waitFor('the first state again', async () => (await text(page, '#phase')) === 'Not installed');
  assert.ok(!(await page.locator('#reconnect').isVisible()));
});

test('the sign-in card: a wrong password is refused, the right one turns the button to Play', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('signin');
  // A logon address apart from the other test's, so the two never share the fixed port.
  const signinHost = `127.2.${(process.pid >> 8) & 255}.${2 + (process.pid % 250)}`;
  const realm = await startRealm(root, { size: '2M', logonHost: signinHost, account });
  // The realm's auto-login patch, without which the card asks for no password.
  writeFileSync(join(realm.clientDir, 'Data', 'enUS', 'patch-enUS-4.MPQ'), 'auto-login patch');
  // The published client itself is the install: installed and up to date, so only the
  // sign-in stands between the player and Play.
  const launcher = await startLauncher(root, {
    manifest_url: `${realm.url}/downloads/manifest.json`,
    install_dir: realm.clientDir,
    realmlist: signinHost,
  });
  const page = await openPage(t, root, [launcher, realm]);
  const pageErrors = page.errors;
  const visible = (sel) => page.locator(sel).isVisible();

  await page.goto(launcher.url);
  await waitFor('the sign-in card', () => visible('#signin-card'));
  assert.equal(await text(page, '#primary'), 'Play');
  assert.ok(await page.locator('#primary').isDisabled());
  assert.equal(await text(page, '#primary-note'), 'Sign in to enter the realm');

  await page.fill('#account', account.name);
  await page.fill('#password', 'not-the-password');
  await page.click('#signin');
  await waitFor('the refusal', async () =>
    (await visible('#signin-msg')) && (await text(page, '#signin-msg')) === 'The realm rejected that account name and password.');
  assert.ok(await page.locator('#primary').isDisabled(), 'a refused sign-in does not open the realm');
  assert.ok(await visible('#signin-card'));
  await page.screenshot({ path: join(artifacts, '09-signin-refused.png') });

  await page.fill('#password', account.password);
  await page.click('#signin');
  await waitFor('the sign-in', () => visible('#signed-in'), 30000);
  assert.equal(await text(page, '#signed-name'), account.name);
  await waitFor('Play to open', () => page.locator('#primary').isEnabled());
  assert.equal(await text(page, '#primary'), 'Play');
  assert.ok(!(await visible('#primary-note')));
  assert.ok(!(await visible('#signin-card')));
  await page.screenshot({ path: join(artifacts, '10-signed-in.png') });

  await page.click('#signout');
  await waitFor('the card to return', () => visible('#signin-card'));
  await waitFor('Play to close', () => page.locator('#primary').isDisabled());
  assert.deepEqual(pageErrors, []);
});

// An installed client without a realm behind it: Wow.exe, the realm's auto-login patch (so the
// card offers to remember the password) and one cached realm record.
function installedClient(root) {
  const client = join(root, 'client');
  mkdirSync(join(client, 'Data', 'enUS'), { recursive: true });
  mkdirSync(join(client, 'Cache', 'WDB', 'enUS'), { recursive: true });
  writeFileSync(join(client, 'Wow.exe'), 'MZ');
  writeFileSync(join(client, 'Data', 'enUS', 'patch-enUS-4.MPQ'), 'auto-login patch');
  writeFileSync(join(client, 'Cache', 'WDB', 'enUS', 'creaturecache.wdb'), 'cached');
  return client;
}

const nowhere = { realmlist: '127.0.0.1', manifest_url: 'http://127.0.0.1:9/downloads/manifest.json' };
const stateOf = (page) => page.evaluate(async () => {
  const token = document.querySelector('meta[name="korval-token"]').content;
  return (await fetch('/api/state', { headers: { 'X-Korval-Token': token } })).json();
});

test('every control the page shows leads somewhere in this build', { timeout: 180000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('controls');
  const client = installedClient(root);
  const opener = fakeOpener(root);
  const launcher = await startLauncher(root, { install_dir: client, ...nowhere },
                                       { pathPrefix: opener.bin, env: noKeyring });
  const page = await openPage(t, root, [launcher]);
  const NOT_IN_BUILD = 'not available in this build';
  const refused = [];
  page.on('response', async (res) => {
    const path = new URL(res.url()).pathname;
    if (!path.startsWith('/api/')) return;
    const body = await res.text().catch(() => '');
    if (body.includes(NOT_IN_BUILD)) refused.push(path);
  });
  // The sign-up links open tabs of their own.
  page.context().on('page', (other) => other.close());

  await page.goto(launcher.url);
  await waitFor('the first state', () => page.locator('#signin-card').isVisible());
  // A plain tab cannot be closed, minimised or maximised by its page: the tab's own controls do that.
  for (const id of ['win-min', 'win-max', 'win-close'])
    assert.ok(await page.locator(`#${id}`).isHidden(), `${id} needs the app window`);

  // Install, Repair, Cancel and Play start real work; Close ends the page.
  const leftAlone = new Set(['primary', 'repair', 'cancel', 'win-close']);
  const pressed = [];
  const pressEverything = async (scope) => {
    const controls = await page.locator(`${scope} :is(button, input[type=checkbox], summary):not([role=tab])`).elementHandles();
    for (const control of controls) {
      if (!(await control.isVisible()) || !(await control.isEnabled())) continue;
      const name = await control.evaluate((n) => n.id || n.dataset.panel || n.textContent.trim());
      if (leftAlone.has(name)) continue;
      await control.click();
      pressed.push(name);
      await page.waitForTimeout(300);
    }
  };
  for (const rail of await page.locator('.rail-btn:visible').elementHandles()) {
    await rail.click();
    const panel = `#panel-${await rail.evaluate((n) => n.dataset.panel)}`;
    const tabs = await page.locator(`${panel} [role=tab]:visible`).elementHandles();
    for (const tab of tabs.length ? tabs : [null]) {
      if (tab) await tab.click();
      await pressEverything(panel);
    }
  }
  await pressEverything('.titlebar');
  await pressEverything('.rail-foot');
  await page.waitForTimeout(1500);  // the last replies

  for (const id of ['cache-clear', 'save-settings', 'signin', 'live-open'])
    assert.ok(pressed.includes(id), `${id} was pressed (pressed: ${pressed.join(', ')})`);
  assert.deepEqual(refused, [], `controls that lead nowhere; pressed: ${pressed.join(', ')}`);
  assert.ok(!(await page.locator('body').innerText()).includes(NOT_IN_BUILD));
  assert.ok(!existsSync(join(client, 'Cache', 'WDB', 'enUS', 'creaturecache.wdb')), 'Clear swept the cache');
  assert.match(await page.locator('#cache-msg').innerText(), /^Freed 6 B across 1 file\.|^Nothing to clear/);
  assert.deepEqual(page.errors, []);
});

test('a kept password survives the page\'s saves and is never claimed saved without a keyring', { timeout: 90000 }, async (t) => {
  const why = missingPrerequisite();
  if (why) return t.skip(why);
  const root = scratch('password');
  const client = installedClient(root);
  // Sealed by a keyring this run cannot reach.
  const sealed = Buffer.concat([Buffer.from('KVP1'), Buffer.alloc(40, 0x5a)]).toString('base64');
  const launcher = await startLauncher(root, {
    install_dir: client, ...nowhere, account: 'e2e', password: sealed, save_password: true,
  }, { env: noKeyring });
  const page = await openPage(t, root, [launcher]);
  const savedPassword = () => JSON.parse(readFileSync(launcher.settingsFile, 'utf8')).password;

  await page.goto(launcher.url);
  await waitFor('the sign-in card', () => page.locator('#signin-card').isVisible());
  assert.ok(await page.locator('#remember').isChecked());

  // Every way the page saves: Save settings, Enter in a field, Sign in.
  await page.click('[data-panel=options]');
  await page.click('[data-options-tab=advanced]');
  await page.click('#save-settings');
  await waitFor('the saved notice', () => page.locator('#saved').isVisible());
  assert.equal(savedPassword(), sealed, 'Save settings keeps the sealed password');
  await page.locator('#realmlist').press('Enter');
  await page.waitForTimeout(500);
  assert.equal(savedPassword(), sealed, 'Enter keeps the sealed password');
  await page.click('[data-panel=play]');
  await page.click('#signin');
  await waitFor('the sign-in to answer', async () => (await page.locator('#signin').isEnabled()) && (await page.locator('#signin-msg').isVisible()), 30000);
  assert.equal(savedPassword(), sealed, 'Sign in keeps the sealed password');

  // A new password with nothing to protect it: kept for this run, and the page says so.
  assert.ok(await page.locator('#remember-note').isHidden());
  await page.fill('#password', 'typed-this-run');
  await page.locator('#password').press('Enter');
  await waitFor('the note beside the tick', () => page.locator('#remember-note').isVisible());
  assert.equal(await text(page, '#remember-note'), 'Kept until the launcher closes — no keyring to protect it.');
  const state = await stateOf(page);
  assert.equal(state.config.password, '<this run>');
  assert.equal(savedPassword(), undefined, 'never written in the clear');
  await page.screenshot({ path: join(artifacts, '11-password-this-run.png') });
  assert.deepEqual(page.errors, []);
});
