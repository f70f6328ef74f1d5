// Page-wide state: copied from each state reply, or kept by the page between polls.
export const page = {
  last: null,             // the last state reply
  installed: false,
  busy: false,
  windowsHost: true,
  wasBusy: false,
  needsUpdateNow: false,
  waitingNow: false,      // a stopped download waits to try again
  signedInNow: false,
  dirtyFields: new Set(), // ids of edited, unsaved text fields
  uiError: '',            // the sticky error
  folderConfirmed: false,
  folderWritable: true,
  lastDir: null,          // the folder the setup card last inspected
  signingIn: false,
  stopped: false,         // the last state poll failed
  dismissedExit: 0,       // launch number of a game's early end the player has moved on from
};

// Hooks run when a run ends and when the add-on revision changes; panels register here.
export const onRunEnd = [];
export const onAddonRevision = [];
