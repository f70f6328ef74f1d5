// What the page says about the game, worked out in one place so the phase line, the "Ready to
// launch" pill, the hero line, the primary button and the tab title never disagree. Pure: a
// state reply and what the page itself knows go in, words come out; nothing here touches the
// document, so it runs under node as well as in the browser.
import { human, rateText } from './util.js';
import { playerSentence } from './advice.js';

const PRESS_UPDATE = ' — press Update.';

function clampPct(pct) {
  const n = Number(pct);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
}

// The installed client needs an Update before it can be played: the check found differences
// (on the developer channel only files missing or cut short count), or the last run stopped
// with files it meant to put into place still missing.
export function needsUpdate(state) {
  if (!state.installed) return false;
  const p = state.progress || {};
  if (!p.active && Number(p.files_left) > 0) return true;
  return !!state.client_check && (state.channel !== 'dev' || !!state.client_broken);
}

// A run that stopped in the middle of its download (failed or cancelled) with files still to
// fetch: its bytes are on the disk as parts, and the next run goes on from them.
export function partsOnDisk(p = {}) {
  return !p.active && Number(p.files_left) > 0 && Number(p.bytes_total) > 0;
}

// A download that stopped because the realm's server could not be reached, waiting to try again.
export function retryWaiting(state) {
  return !!(state.retry && state.retry.waiting) && !(state.progress || {}).active;
}

// "0:17", "4:05": the time until the next try.
export function countdown(seconds) {
  const n = Math.max(0, Math.ceil(Number(seconds) || 0));
  return `${Math.floor(n / 60)}:${String(n % 60).padStart(2, '0')}`;
}

function waitingPhase(retry) {
  return retry.cause === 'network' ? 'Waiting for your connection' : 'Waiting for the realm';
}

// The game that ended badly right after Play, until the player moves on (Play again, a run).
function earlyExit(state, local) {
  const exit = state.game_exit;
  return exit && exit.launch !== local.dismissedExit ? exit : null;
}

// What a game that died at once tells, and what to try: Wine that cannot run it, else a
// damaged client.
function earlyExitLine(exit, hostSystem) {
  const secs = Number(exit.seconds) || 0;
  const when = secs < 2 ? 'right after it started' : `${secs} seconds after it started`;
  const what = `The game closed ${when} (${exit.how}).`;
  if (hostSystem === 'Linux' && (exit.code === 126 || exit.code === 127))
    return `${what} Wine could not run it — check that Wine is installed and works (wine --version), then press Play.`;
  return `${what} Press Repair to re-check every game file — a damaged client often stops at once. ` +
    'If it keeps happening, save a crash report under Log.';
}

// The one state word: which of the page's situations the player is in.
function situation(state, local) {
  const p = state.progress || {};
  const installed = !!state.installed;
  if (local.stopped) return 'stopped';
  if (p.active) return 'busy';
  if (retryWaiting(state)) return 'waiting';
  if (p.error) return 'failed';
  // An action the launcher refused (Play without Wine): nothing ran, so nothing failed.
  if (local.error) return 'refused';
  if (!installed) return 'not-installed';
  if (needsUpdate(state)) return 'needs-update';
  if (state.game_running) return 'playing';
  if (earlyExit(state, local)) return 'game-stopped';
  if (!state.signed_in) return 'signed-out';
  return 'ready';
}

const PHASES = {
  stopped: 'Launcher stopped',
  'not-installed': 'Not installed',
  'needs-update': 'Update available',
  playing: 'Playing',
  'game-stopped': 'Game stopped',
  'signed-out': 'Sign in to play',
  ready: 'Ready to play',
};

// The button as it would be without a run, a failure or a stopped launcher.
function buttonLines(state) {
  if (!state.installed) return ['Install'];
  if (needsUpdate(state))
    return ['Update', state.client_update_bytes > 0 ? `Download ${human(state.client_update_bytes)}` : ''];
  if (state.game_running) return ['Playing'];
  return ['Play'];
}

function buttonTip(state, local, word) {
  if (word === 'waiting') return 'Tries the download again now; it goes on from what is already on the disk.';
  if (word === 'playing') return 'The game is running. Close it to play again.';
  if (local.folderWritable === false) return 'The launcher cannot write to that folder — choose a folder you own.';
  if (!state.installed && !local.folderConfirmed) return 'Choose where to install first.';
  if (word === 'needs-update' || ((word === 'failed' || word === 'refused') && buttonLines(state)[0] === 'Update'))
    return updateTip(state.client_check);
  if (state.installed && !state.signed_in) return state.signin_note || 'Check these credentials with the realm.';
  if (state.installed && state.windows === false)
    return 'The game client is Windows-only — the launcher can still prepare the files.';
  return '';
}

// "3 game files to update (a, b, c, 12 MB) — press Update." → what pressing Update fetches.
function updateTip(check) {
  const text = String(check || '');
  const what = text.endsWith(PRESS_UPDATE) ? text.slice(0, -PRESS_UPDATE.length) : text;
  return what ? `Downloads the files that differ from the realm's: ${what}.` : '';
}

function filesLeftLine(p = {}) {
  const n = Number(p.files_left);
  return `${n} game ${n === 1 ? 'file is' : 'files are'} still missing — press Update to finish.`;
}

function heroLine(state, local, word) {
  const p = state.progress || {};
  switch (word) {
    case 'stopped': return { text: 'The launcher has stopped.', style: 'error' };
    case 'busy': return { text: p.phase || 'Working…', style: '' };
    case 'waiting':
      return {
        text: state.retry.message || 'The download stopped because the realm\'s server cannot be reached — looking at why…',
        style: 'warning',
      };
    case 'failed':
    case 'refused': {
      const full = p.error || local.error;
      return { text: playerSentence(full) || full, style: 'error' };
    }
    case 'not-installed': return { text: 'Press Install to download the game client.', style: '' };
    case 'needs-update':
      return { text: state.client_check || filesLeftLine(state.progress), style: 'warning' };
    case 'playing': return { text: 'The game is running.', style: '' };
    case 'game-stopped': return { text: earlyExitLine(state.game_exit, state.host_system), style: 'error' };
    default:
      // On the developer channel a difference is advisory: named, but Play stays.
      return state.client_check ? { text: state.client_check, style: 'warning' } : { text: 'Up to date', style: '' };
  }
}

// local: { error, stopped, folderConfirmed, folderWritable, dismissedExit } as the page knows
// them (dismissedExit: the launch number of a game whose early end the player moved on from).
export function pageStatus(state, local = {}) {
  const p = state.progress || {};
  const word = situation(state, local);
  const installed = !!state.installed;
  const folderReady = !!local.folderConfirmed && local.folderWritable !== false;

  let phase = PHASES[word];
  if (word === 'busy') phase = p.phase || 'Working…';
  else if (word === 'waiting') phase = `${waitingPhase(state.retry)} · retrying in ${countdown(state.retry.seconds_left)}`;
  else if (word === 'failed') phase = 'Failed';
  // A refusal is said once, in the hero line; the phase stays what it was.
  else if (word === 'refused') phase = PHASES[situation(state, { ...local, error: '' })];
  // A cancelled run says so while it left work behind; the game running or ready says that.
  else if (p.phase === 'Cancelled' && (word === 'not-installed' || word === 'needs-update')) phase = 'Cancelled';

  const lines = word === 'waiting' ? ['Retry now'] : buttonLines(state);
  const needsSignIn = installed && lines[0] === 'Play' && !state.signed_in;
  const chooseFirst = !installed && !folderReady && word !== 'waiting';
  const disabled = word === 'stopped' || word === 'busy' || word === 'playing' || chooseFirst || needsSignIn;
  let note = '';
  if (word !== 'busy' && word !== 'stopped') {
    if (chooseFirst) note = 'Choose where to install first';
    else if (needsSignIn) note = 'Sign in to enter the realm';
  }

  const hero = heroLine(state, local, word);
  const errorText = word === 'failed' || word === 'refused' || word === 'waiting' ? p.error || local.error || '' : '';
  const pct = Math.floor(clampPct(p.current_pct));
  return {
    word,
    phase,
    failed: word === 'failed' || word === 'stopped',
    pill: word === 'ready',
    hero: hero.text,
    heroStyle: hero.style,
    // The launcher's own words, one click away when the hero says it in a player's words.
    errorFull: errorText && errorText !== hero.text ? errorText : '',
    button: { lines, disabled, note, tip: buttonTip(state, local, word) },
    title: word === 'busy' ? `${pct} % · Korval` : word === 'waiting' ? `Waiting · ${pct} % · Korval` : 'Korval WoW',
  };
}


// The numbers of a run for the action bar and the hero: the percentage, the bytes (hashed,
// while the files are checked), the files finished and in flight with their names, the rate with
// the limit in force, and the time left once the launcher has one.
export function runFigures(p = {}) {
  const active = Array.isArray(p.active_files) ? p.active_files : [];
  const limit = Number(p.limit_bps) > 0 ? `limit ${rateText(p.limit_bps)}` : '';
  const bytes = Number(p.bytes_total) > 0
    ? `${human(p.bytes_done)} of ${human(p.bytes_total)}${p.phase === 'Downloading' || partsOnDisk(p) ? '' : ' checked'}` : '';
  let files = Number(p.files_total) > 0 ? `${p.files_done}/${p.files_total}` : '';
  if (files && active.length > 0) files += ` · ${active.length} downloading`;
  return {
    pct: `${Math.floor(clampPct(p.current_pct))}%`,
    rate: [rateText(p.speed_bps), limit].filter(Boolean).join(' · '),
    bytes,
    files,
    names: active.length > 0 ? active.join(', ') : p.file || '',
    eta: p.eta_text || '',
  };
}
