// What the browser test drives: the project's test realm (devrealm) serving a generated client
// and a logon server, the launcher itself on a free loopback port with its own state folder,
// a stand-in `wine` that records how the game was started, and Debian's Chromium.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, chmodSync, readdirSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.KORVAL_BUILD_DIR || join(here, '..', '..', 'build');
export const launcherBin = join(buildDir, 'korval-launcher');
export const devrealmBin = join(buildDir, 'devrealm');
export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
export const artifacts = join(here, 'artifacts');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Why the test cannot run here, or '' when everything it needs is present.
export function missingPrerequisite() {
  for (const [what, path] of [['launcher', launcherBin], ['devrealm', devrealmBin], ['Chromium', chromiumPath]])
    if (!existsSync(path)) return `${what} not found at ${path}`;
  try {
    createRequire(join(here, 'package.json')).resolve('playwright-core');
  } catch {
    return 'playwright-core is not installed (run scripts/deps.sh)';
  }
  return '';
}

export function scratch(name) {
  return mkdtempSync(join(tmpdir(), `korval-e2e-${name}-`));
}

async function waitFor(what, fn, timeoutMs = 20000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

// A child process whose output is kept for failure messages and stopped at the end.
class Child {
  constructor(name, cmd, args, env) {
    this.name = name;
    this.output = '';
    this.proc = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (d) => (this.output += d.toString());
    this.proc.stdout.on('data', keep);
    this.proc.stderr.on('data', keep);
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
  }
  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

// devrealm serving a generated client on a free port (or on `port`: the same realm back after
// an outage, serving the client it generated before), with a logon server for one account on
// a loopback address of its own (the logon port is fixed, so the address keeps tests apart).
export async function startRealm(root, { size = '24M', logonHost, account, realmName = 'Korval Test', args = [], port: listen = 0 }) {
  const clientDir = join(root, 'published');
  if (!listen || !existsSync(clientDir))
    execFileSync(devrealmBin, ['generate', '--out', clientDir, '--size', size, '--seed', '7'], { stdio: 'pipe' });
  const portFile = join(root, 'realm.port');
  rmSync(portFile, { force: true });
  const realm = new Child('devrealm', devrealmBin, [
    'serve', '--dir', clientDir, '--listen', `127.0.0.1:${listen}`, '--port-file', portFile,
    '--logon', logonHost, '--account', `${account.name}:${account.password}`,
    '--realm-name', realmName, '--players', '42', ...args,
  ]);
  const port = await waitFor('devrealm to listen', () => existsSync(portFile) && readFileSync(portFile, 'utf8').trim());
  realm.url = `http://127.0.0.1:${port}`;
  realm.clientDir = clientDir;
  realm.control = async (method, path, body) => {
    const res = await fetch(realm.url + path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
    return res.text();
  };
  return realm;
}

// A program in root/bin that records its arguments and folder (appending, so a second run
// shows), then exits with status 0.
function fakeProgram(root, name) {
  const bin = join(root, 'bin');
  mkdirSync(bin, { recursive: true });
  const record = join(root, `${name}-ran.txt`);
  writeFileSync(join(bin, name), `#!/bin/sh\n{ echo "cwd=$(pwd)"; for a in "$@"; do echo "arg=$a"; done; } >> '${record}'\nexit 0\n`);
  chmodSync(join(bin, name), 0o755);
  return { bin, record };
}

// A `wine` that records its arguments and folder, stays up like a game being played while
// the file `hold` exists, then exits like a game that was closed.
export function fakeWine(root) {
  const bin = join(root, 'bin');
  mkdirSync(bin, { recursive: true });
  const record = join(root, 'wine-ran.txt');
  const hold = join(root, 'wine-hold');
  writeFileSync(join(bin, 'wine'),
    `#!/bin/sh\n{ echo "cwd=$(pwd)"; for a in "$@"; do echo "arg=$a"; done; } >> '${record}'\n` +
    `while [ -e '${hold}' ]; do sleep 0.05; done\nexit 0\n`);
  chmodSync(join(bin, 'wine'), 0o755);
  return { bin, record, hold };
}

// PATH as the tests' own, but without wine: a folder of PATH that holds wine is replaced by a
// copy made of links to everything else in it (a developer machine may have Wine installed).
export function pathWithoutWine(root) {
  return process.env.PATH.split(':').map((dir, i) => {
    let names;
    try { names = readdirSync(dir); } catch { return dir; }
    if (!names.some((n) => /^wine/.test(n))) return dir;
    const shadow = join(root, `path-without-wine-${i}`);
    mkdirSync(shadow, { recursive: true });
    for (const n of names) if (!/^wine/.test(n)) symlinkSync(join(dir, n), join(shadow, n));
    return shadow;
  }).join(':');
}

// An `xdg-open` that opens nothing on the machine running the tests.
export function fakeOpener(root) {
  return fakeProgram(root, 'xdg-open');
}

// The launcher's environment when no keyring answers: a session bus that leads nowhere.
export const noKeyring = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/korval-no-bus' };

// The launcher with a fresh state folder, serving its page on a free port (or on `port`); the
// address comes from its log line "launcher UI at ...". `exe` runs another copy of the launcher.
export async function startLauncher(root, config, { pathPrefix = '', env: extraEnv = {}, port = 0, exe = launcherBin } = {}) {
  const state = join(root, 'state');
  mkdirSync(join(state, 'Korval'), { recursive: true });
  writeFileSync(join(state, 'Korval', 'launcher.json'), JSON.stringify(config, null, 2));
  const env = { LOCALAPPDATA: state, PATH: pathPrefix ? `${pathPrefix}:${process.env.PATH}` : process.env.PATH, ...extraEnv };
  delete env.DISPLAY;
  const launcher = new Child('launcher', exe, ['-no-browser', '-port', String(port)], env);
  launcher.settingsFile = join(state, 'Korval', 'launcher.json');
  launcher.url = await waitFor('the launcher UI address', () => {
    const m = launcher.output.match(/launcher UI at (http:\/\/127\.0\.0\.1:\d+\/)/);
    if (!m && launcher.proc.exitCode !== null) throw new Error(`launcher exited:\n${launcher.output}`);
    return m && m[1];
  });
  return launcher;
}

export async function startBrowser(root) {
  const { chromium } = createRequire(join(here, 'package.json'))('playwright-core');
  const profile = join(root, 'chromium-profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1120, height: 720 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return context;
}

// Whether the launcher runs no download, asked from inside the page with its token.
export function noRunActive(page) {
  return page.evaluate(async () => {
    const token = document.querySelector('meta[name="korval-token"]').content;
    const res = await fetch('/api/state', { headers: { 'X-Korval-Token': token } });
    return !(await res.json()).progress.active;
  });
}

// A browser page for one test, with every server of the test stopped and the scratch folder
// removed afterwards; uncaught page errors are collected in page.errors.
export async function openPage(t, root, servers) {
  const browser = await startBrowser(root);
  t.after(async () => {
    await browser.close();
    for (const server of servers) await server.stop();
    cleanup(root);
  });
  const page = browser.pages()[0] || (await browser.newPage());
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  return page;
}

// Chromium's helpers may still write into the profile for a moment after it closed, so the
// removal tries again for a while.
export function cleanup(root) {
  if (!process.env.KORVAL_E2E_KEEP) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

export { waitFor, sleep };

// The sizes a new player's window is walked at; the pictures of each step are kept at all three.
export const walkSizes = [[900, 600], [1280, 720], [1920, 1080]];

export async function shotsAtEverySize(page, name) {
  mkdirSync(artifacts, { recursive: true });
  const before = page.viewportSize();
  for (const [width, height] of walkSizes) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: join(artifacts, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize(before);
}

// A POST from inside the page, with the page's token, as the page's own scripts make it.
export function postFromPage(page, path, body = {}) {
  return page.evaluate(async ([path, body]) => {
    const token = document.querySelector('meta[name="korval-token"]').content;
    const res = await fetch(path, {
      method: 'POST', headers: { 'X-Korval-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return res.json();
  }, [path, body]);
}

// A private session bus with the fake desktop portal's file chooser on it
// (tests/support/fake_portal.py): what the launcher's folder dialog shows and answers.
export async function startFakePortal(root) {
  const dir = join(root, 'portal');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'bus.conf'),
    `<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>` +
    '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
    '<allow own="*"/></policy></busconfig>\n');
  const bus = new Child('dbus-daemon', 'dbus-daemon', ['--config-file=' + join(dir, 'bus.conf'), '--nofork', '--print-address=1']);
  const address = await waitFor('the private bus', () => {
    const line = bus.output.split('\n')[0];
    return bus.output.includes('\n') && line;
  });
  const answerFile = join(dir, 'answer.json');
  const callsFile = join(dir, 'calls.jsonl');
  const answer = (response, uris = [], delayMs = 0) =>
    writeFileSync(answerFile, JSON.stringify({ response, uris, delay_ms: delayMs }));
  answer(1);
  const portal = new Child('fake portal', '/usr/bin/python3', [join(here, '..', 'support', 'fake_portal.py'), answerFile, callsFile],
    { DBUS_SESSION_BUS_ADDRESS: address });
  await waitFor('the fake portal', () => portal.output.includes('ready'));
  return {
    address,
    answer,
    calls: () => (existsSync(callsFile) ? readFileSync(callsFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
    async stop() {
      await portal.stop();
      await bus.stop();
    },
  };
}
