// The page's one state word, without a browser: for each situation a player can be in, the
// phase line, the "Ready to launch" pill, the hero line and the primary button agree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageStatus } from '../../ui/status.js';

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
    state: { ...installed, progress: { active: false, error: 'manifest: connection refused' } },
    local: folder,
    want: { phase: 'Failed', failed: true, pill: false, hero: 'manifest: connection refused', heroStyle: 'error',
            lines: ['Play'], disabled: false, note: '' },
  },
  {
    name: 'failed action',
    state: { ...installed, progress: { active: false, phase: 'Ready to play', done: true } },
    local: { ...folder, error: 'could not start Wow.exe: no wine' },
    want: { phase: 'Failed', failed: true, pill: false, hero: 'could not start Wow.exe: no wine', lines: ['Play'],
            disabled: false },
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
];

test('one state word for the bar, the pill, the hero line and the button', () => {
  for (const { name, state, local, want } of cases) {
    const s = pageStatus(state, local);
    const got = { phase: s.phase, failed: s.failed, pill: s.pill, hero: s.hero, heroStyle: s.heroStyle,
                  lines: s.button.lines, disabled: s.button.disabled, note: s.button.note, tip: s.button.tip,
                  title: s.title };
    for (const key of Object.keys(want)) assert.deepEqual(got[key], want[key], `${name}: ${key}`);
    // The pill never sits beside a disabled button or a failure.
    if (s.pill) assert.ok(!s.button.disabled && !s.failed, `${name}: pill with nothing to launch`);
  }
});
