// What a player reads for the failures they can fix themselves: one sentence that names the
// next step. The launcher's own text stays untouched in the log and behind "Details".
const CAUSES = [
  [/\bwine: executable file not found/i, 'Wine is not installed — install it, then press Play.'],
  [/World of Warcraft is running|game is already running/i,
   'The game is running — close it, then try again.'],
  [/No space left on device|not enough (free )?(disk )?space|disk is full/i,
   'The disk is full — free some space on it, then try again.'],
  [/permission|Permission denied|Access is denied|Operation not permitted|Read-only file system/i,
   'The launcher is not allowed to write to the game folder — choose a folder you own under Options, then try again.'],
  [/Couldn't connect|Failed to connect|Could not resolve|Connection refused|Connection reset|timed out|timeout awaiting|SSL|TLS/i,
   'The realm\'s download server cannot be reached — the realm may be down, or your connection; try again in a moment.'],
];

// The player's sentence for an error text, or '' when the cause is not one of the common ones.
export function playerSentence(errorText) {
  const text = String(errorText || '');
  for (const [pattern, sentence] of CAUSES) if (pattern.test(text)) return sentence;
  return '';
}
