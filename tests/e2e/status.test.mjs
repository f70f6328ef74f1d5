// The page's one state word, without a browser: for each situation a player can be in, the
// phase line, the "Ready to launch" pill, the hero line and the primary button agree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { pageStatus, runFigures } from '../../ui/status.js';
import { human } from '../../ui/util.js';
import { playerSentence } from '../../ui/advice.js';

const check = '1 game file to update (Data/patch-4.MPQ, 1.2 MB) — press Update.';
const installed = { installed: true, channel: 'live', signed_in: true, progress: { active: false } };
const folder = { folderConfirmed: true, folderWritable: true };

const cases = [
  {
    name: 'not installed, no folder chosen',
    state: { installed: false, progress: {} },
    local: { folderWritable: true },
    want: { phase: 'Not installed', pill: false, hero: 'Press Install to download the game client.',
            lines: ['Install'], disabled: true, note: 'Choose where to install first' },
  },
  {
    name: 'not installed, folder chosen',
    state: { installed: false, progress: {} },
    local: folder,
    want: { phase: 'Not installed', pill: false, hero: 'Press Install to download the game client.',
            lines: ['Install'], disabled: false, note: '' },
  },
  {
    name: 'needs update',
    state: { ...installed, signed_in: false, client_check: check, client_update_bytes: 1258291 },
    local: folder,
    want: { phase: 'Update available', pill: false, hero: check, heroStyle: 'warning',
            lines: ['Update', 'Download 1.2 MB'], disabled: false, note: '',
            tip: "Downloads the files that differ from the realm's: 1 game file to update (Data/patch-4.MPQ, 1.2 MB)." },
  },
  {
    name: 'updating',
    state: { ...installed, client_check: check, progress: { active: true, phase: 'Downloading', current_pct: 42.7 } },
    local: folder,
    want: { phase: 'Downloading', pill: false, hero: 'Downloading', lines: ['Update', ''], disabled: true, note: '',
            title: '42 % · Korval' },
  },
  {
    name: 'failed run',
    state: { ...installed, progress: { active: false, error: 'a manifest entry is malformed' } },
    local: folder,
    want: { phase: 'Failed', failed: true, pill: false, hero: 'a manifest entry is malformed', heroStyle: 'error',
            errorFull: '', lines: ['Play'], disabled: false, note: '' },
  },
  {
    name: 'a refused action is no failed run',
    state: { ...installed, progress: { active: false, phase: 'Ready to play', done: true } },
    local: { ...folder, error: 'could not start Wow.exe: wine: executable file not found in PATH' },
    want: { phase: 'Ready to play', failed: false, pill: false, hero: 'Wine is not installed — install it, then press Play.', heroStyle: 'error',
            errorFull: 'could not start Wow.exe: wine: executable file not found in PATH', lines: ['Play'], disabled: false },
  },
  {
    name: 'ready but signed out',
    state: { ...installed, signed_in: false, progress: { active: false, phase: 'Ready to play', done: true } },
    local: folder,
    want: { phase: 'Sign in to play', pill: false, hero: 'Up to date', lines: ['Play'], disabled: true,
            note: 'Sign in to enter the realm', tip: 'Check these credentials with the realm.' },
  },
  {
    name: 'ready',
    state: { ...installed, progress: { active: false, phase: 'Ready to play', done: true } },
    local: folder,
    want: { phase: 'Ready to play', failed: false, pill: true, hero: 'Up to date', lines: ['Play'], disabled: false,
            note: '', title: 'Korval WoW' },
  },
  {
    name: 'ready on the developer channel with differences',
    state: { ...installed, channel: 'dev', client_check: '2 game files to update (a, b, 1 KB) — see Updates to choose which.' },
    local: folder,
    want: { phase: 'Ready to play', pill: true, heroStyle: 'warning', lines: ['Play'], disabled: false },
  },
  {
    name: 'playing',
    state: { ...installed, game_running: true },
    local: folder,
    want: { phase: 'Playing', pill: false, hero: 'The game is running.', lines: ['Playing'], disabled: true, note: '' },
  },
  {
    name: 'launcher stopped',
    state: { ...installed },
    local: { ...folder, stopped: true },
    want: { phase: 'Launcher stopped', failed: true, pill: false, lines: ['Play'], disabled: true, note: '' },
  },
  {
    name: 'cancelled install',
    state: { installed: false, progress: { active: false, phase: 'Cancelled' } },
    local: folder,
    want: { phase: 'Cancelled', pill: false, lines: ['Install'], disabled: false },
  },
  {
    name: 'a failed repair that left files missing offers Update, not Play',
    state: { ...installed, progress: { active: false, phase: 'Downloading', error: 'Data/common.MPQ: connection reset', files_left: 2 } },
    local: folder,
    want: { phase: 'Failed', failed: true, lines: ['Update', ''], disabled: false },
  },
  {
    name: 'a cancelled update that left a file missing',
    state: { ...installed, progress: { active: false, phase: 'Cancelled', files_left: 1 } },
    local: folder,
    want: { phase: 'Cancelled', pill: false, hero: '1 game file is still missing — press Update to finish.',
            lines: ['Update', ''], disabled: false },
  },
  {
    name: 'files missing on the developer channel need an Update too',
    state: { ...installed, channel: 'dev', client_broken: true, client_check: '1 game file to update (Wow.exe, 7 MB) — press Update.' },
    local: folder,
    want: { phase: 'Update available', pill: false, lines: ['Update', ''], disabled: false },
  },
  {
    name: 'a game that died at once says so and what to try',
    state: { ...installed, host_system: 'Linux', game_exit: { launch: 2, how: 'exit status 1', code: 1, seconds: 0 } },
    local: folder,
    want: { phase: 'Game stopped', pill: false, heroStyle: 'error', lines: ['Play'], disabled: false,
            hero: 'The game closed right after it started (exit status 1). Press Repair to re-check every game file — ' +
                  'a damaged client often stops at once. If it keeps happening, save a crash report under Log.' },
  },
  {
    name: 'Wine that cannot run the game',
    state: { ...installed, host_system: 'Linux', game_exit: { launch: 1, how: 'exit status 127', code: 127, seconds: 3 } },
    local: folder,
    want: { phase: 'Game stopped', hero: 'The game closed 3 seconds after it started (exit status 127). Wine could not run it — ' +
                                        'check that Wine is installed and works (wine --version), then press Play.' },
  },
  {
    name: 'a game end the player moved on from',
    state: { ...installed, game_exit: { launch: 2, how: 'exit status 1', code: 1, seconds: 0 } },
    local: { ...folder, dismissedExit: 2 },
    want: { phase: 'Ready to play', pill: true, hero: 'Up to date' },
  },
  {
    name: 'playing after a cancelled repair',
    state: { ...installed, game_running: true, progress: { active: false, phase: 'Cancelled' } },
    local: folder,
    want: { phase: 'Playing', lines: ['Playing'], disabled: true },
  },
  {
    name: 'the realm lost mid-download, waiting to try again',
    state: { ...installed, progress: { active: false, phase: 'Downloading', error: 'Data/common.MPQ: Couldn\'t connect to server', current_pct: 76.4 },
             retry: { waiting: true, seconds_left: 17, tries: 1, cause: 'realm', message: 'The realm is offline — its servers stopped answering.' } },
    local: folder,
    want: { phase: 'Waiting for the realm · retrying in 0:17', failed: false, pill: false,
            hero: 'The realm is offline — its servers stopped answering.', heroStyle: 'warning',
            errorFull: 'Data/common.MPQ: Couldn\'t connect to server', lines: ['Retry now'], disabled: false,
            title: 'Waiting · 76 % · Korval' },
  },
  {
    name: 'the line lost during a first install, cause still being looked at',
    state: { installed: false, progress: { active: false, error: 'Couldn\'t connect to server' },
             retry: { waiting: true, seconds_left: 125, tries: 3, cause: '', message: '' } },
    local: { folderWritable: true },
    want: { phase: 'Waiting for the realm · retrying in 2:05', heroStyle: 'warning', lines: ['Retry now'], disabled: false, note: '' },
  },
  {
    name: 'the player\'s line is down',
    state: { ...installed, progress: { active: false, error: 'x' },
             retry: { waiting: true, seconds_left: 0, tries: 2, cause: 'network', message: 'Your computer cannot reach the internet.' } },
    local: folder,
    want: { phase: 'Waiting for your connection · retrying in 0:00', hero: 'Your computer cannot reach the internet.' },
  },
  {
    name: 'a retried run going',
    state: { ...installed, progress: { active: true, phase: 'Downloading', current_pct: 80 },
             retry: { waiting: false, seconds_left: 0, tries: 2, cause: 'realm', message: 'The realm is offline.' } },
    local: folder,
    want: { phase: 'Downloading', hero: 'Downloading', disabled: true, title: '80 % · Korval' },
  },
];

test('one state word for the bar, the pill, the hero line and the button', () => {
  for (const { name, state, local, want } of cases) {
    const s = pageStatus(state, local);
    const got = { phase: s.phase, failed: s.failed, pill: s.pill, hero: s.hero, heroStyle: s.heroStyle,
                  lines: s.button.lines, disabled: s.button.disabled, note: s.button.note, tip: s.button.tip,
                  title: s.title, errorFull: s.errorFull };
    for (const key of Object.keys(want)) assert.deepEqual(got[key], want[key], `${name}: ${key}`);
    // The pill never sits beside a disabled button or a failure.
    if (s.pill) assert.ok(!s.button.disabled && !s.failed, `${name}: pill with nothing to launch`);
  }
});

test('the common failures read as a next step; others keep their own words', () => {
  const server = 'The realm\'s download server cannot be reached — the realm may be down, or your connection; try again in a moment.';
  const disk = 'The disk is full — free some space on it, then try again.';
  const perm = 'The launcher is not allowed to write to the game folder — choose a folder you own under Options, then try again.';
  const running = 'The game is running — close it, then try again.';
  const table = [
    ['could not start Wow.exe: wine: executable file not found in PATH', 'Wine is not installed — install it, then press Play.'],
    ['GET "http://127.0.0.1:9/downloads/manifest.json": Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server', server],
    ['GET "https://cdn.example/manifest.json": Could not resolve host: cdn.example', server],
    ['GET "https://cdn.example/Data/common.MPQ": timeout awaiting response headers', server],
    ['writing Data/common.MPQ: No space left on device', disk],
    ['rename Data/common.MPQ: the launcher does not have permission to write in /opt/wow. Choose a folder you own. (Permission denied)', perm],
    ['World of Warcraft is running — close the game before updating.', running],
    ['The game is already running.', running],
    ['manifest lists "Data/a.MPQ" twice', ''],
    ['', ''],
  ];
  for (const [error, want] of table) assert.equal(playerSentence(error), want, error);
});

test('the figures of a run: files in flight, the limit, the time left, and the bytes a check hashed', () => {
  const downloading = {
    phase: 'Downloading', current_pct: 41.9, bytes_done: 10485760, bytes_total: 25165824, files_done: 3, files_total: 17,
    active_files: ['Data/common.MPQ', 'Wow.exe'], file: 'Wow.exe', speed_bps: 1048576, limit_bps: 2097152,
    eta_text: 'about 15s left',
  };
  assert.deepEqual(runFigures(downloading), {
    pct: '41%', rate: '1.0 MB/s · limit 2.0 MB/s', bytes: '10.0 MB of 24.0 MB', files: '3/17 · 2 downloading',
    names: 'Data/common.MPQ, Wow.exe', eta: 'about 15s left',
  });
  const checking = {
    phase: 'Repairing — checking every file', current_pct: 50, bytes_done: 536870912, bytes_total: 1073741824,
    files_done: 4, files_total: 8, active_files: [], file: '', speed_bps: 0, limit_bps: 0, eta_text: '',
  };
  assert.deepEqual(runFigures(checking), {
    pct: '50%', rate: '', bytes: '512.0 MB of 1.0 GB checked', files: '4/8', names: '', eta: '',
  });
  // An older launcher's record, without the newer keys.
  assert.deepEqual(runFigures({ phase: 'Downloading', file: 'Wow.exe', files_total: 2, files_done: 1 }),
    { pct: '0%', rate: '', bytes: '', files: '1/2', names: 'Wow.exe', eta: '' });
});

// The launcher's log and replies write sizes by the same table (tests/base/text_test.cpp).
test('sizes read as the launcher writes them', () => {
  const { cases } = JSON.parse(readFileSync(new URL('../fixtures/sizes.json', import.meta.url), 'utf8'));
  for (const [bytes, text] of cases) assert.equal(human(bytes), text, `${bytes} bytes`);
});
