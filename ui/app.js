// The launcher page: wires the panels and redraws everything from the state the launcher
// reports once a second.
import { page, onRunEnd } from './state.js';
import { poll, onState, onLauncherStopped, startPolling } from './poll.js';
import { fillFields, saveSettings, wireFields, FieldRefused } from './settings.js';
import { $, show, flash } from './util.js';
import { renderActionBar, wireActionBar, renderStopped } from './actionbar.js';
import { renderSignIn, wireSignIn } from './signin.js';
import { renderSetup, wireSetup, recheckClient } from './setup.js';
import { renderNews, wireNews } from './news.js';
import { renderLog, wireLog, scrollLogToEnd } from './logpanel.js';
import { openMods, reloadModsIfDrawn, checkAddonRevision, wireMods } from './mods.js';
import { renderOptions, showOptionsTab, wireOptions } from './options.js';
import { renderChannel, wireChannel } from './channel.js';
import { loadPlan, reloadPlanIfPending, wireUpdates } from './updates.js';
import { renderRenderer, wireRenderer, loadRenderers } from './renderer.js';
import { renderShell, wireShell, onPanelOpen } from './shell.js';
import { settleRunNotes } from './runnote.js';
import { clearError, errorText } from './errors.js';

// The Save button's own line says how it went: "Saved", or why not; a refused value's
// sentence stands beside its field instead.
async function saveFromButton() {
  clearError();
  const line = $('saved');
  try {
    await saveSettings();
    flash(line, 'Saved', 'saved', 1600);
  } catch (err) {
    if (err instanceof FieldRefused) show(line, false);
    else flash(line, `Not saved: ${errorText(err)}`, 'saved bad');
  }
  poll();
}

onState((state) => {
  page.last = state;
  page.installed = !!state.installed;
  page.busy = !!(state.progress && state.progress.active);
  page.windowsHost = state.windows !== false;

  renderShell(state);
  fillFields(state);
  renderSetup(state);
  renderActionBar(state);
  renderSignIn(state);
  renderNews(state);
  renderOptions(state);
  renderChannel(state);
  renderRenderer(state);
  renderLog(state);
  checkAddonRevision(state);

  if (page.wasBusy && !page.busy) for (const fn of onRunEnd) fn();
  page.wasBusy = page.busy;
});
onLauncherStopped(renderStopped);
onRunEnd.push(settleRunNotes, reloadModsIfDrawn, reloadPlanIfPending, loadRenderers);

wireShell();
wireFields(saveFromButton);
wireActionBar();
wireSignIn();
wireSetup();
wireNews();
wireLog();
wireMods();
wireOptions(saveFromButton);
wireChannel();
wireRenderer();
wireUpdates();
onPanelOpen('mods', openMods);
onPanelOpen('options', () => showOptionsTab('game'));
onPanelOpen('updates', loadPlan);
onPanelOpen('log', scrollLogToEnd);

// A page brought back into view asks for a fresh client check: a file deleted or cut short
// meanwhile turns the button into Update without restarting the launcher.
let wasHidden = document.hidden;
document.addEventListener('visibilitychange', () => {
  if (document.hidden) wasHidden = true;
  else if (wasHidden) {
    wasHidden = false;
    recheckClient();
  }
});

startPolling(1000);
