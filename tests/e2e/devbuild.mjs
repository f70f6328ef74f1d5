// A developer build beside the test realm's live client: the live manifest with some files in
// other versions, some dropped and some added, published as manifest-dev.json; the new bodies
// are served below /downloads/dev/.
import { createHash } from 'node:crypto';
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

function devEntry(realm, path, text) {
  const name = basename(path);
  mkdirSync(join(realm.clientDir, 'dev'), { recursive: true });
  writeFileSync(join(realm.clientDir, 'dev', name), text);
  return { path, size: text.length, sha256: createHash('sha256').update(text).digest('hex'), url: `${realm.url}/downloads/dev/${name}` };
}

// changed and added: {path: text}; dropped: [path]. Returns the developer manifest.
export async function publishDevBuild(realm, { version = 'dev-7', changed = {}, dropped = [], added = {} }) {
  const live = JSON.parse(await (await fetch(`${realm.url}/downloads/manifest.json`)).text());
  const files = live.files
    .filter((f) => !dropped.includes(f.path))
    .map((f) => (f.path in changed ? devEntry(realm, f.path, changed[f.path]) : f));
  for (const [path, text] of Object.entries(added)) files.push(devEntry(realm, path, text));
  const dev = { ...live, version, files };
  await realm.control('POST', '/_documents', { path: '/downloads/manifest-dev.json', status: 200, body: JSON.stringify(dev) });
  return dev;
}

// A player's copy of the live client at to: the realm's folder without the developer bodies.
export function copyLiveClient(realm, to) {
  const devBodies = join(realm.clientDir, 'dev');
  cpSync(realm.clientDir, to, { recursive: true, filter: (src) => !src.startsWith(devBodies) });
}
