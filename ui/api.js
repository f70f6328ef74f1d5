// The one way the page talks to the launcher: GET without a body, POST with a JSON body, both
// carrying the per-process token the launcher wrote into the page.
const tokenMeta = document.querySelector('meta[name="korval-token"]');
const token = tokenMeta ? tokenMeta.content : '';

export async function request(path, body) {
  const init = { headers: { 'X-Korval-Token': token }, cache: 'no-store' };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  const text = await res.text();
  // Guard refusals and handler failures are plain text; the text is the message.
  if (!res.ok) throw new Error(text.trim() || `${res.status} ${res.statusText}`);
  return JSON.parse(text);
}
