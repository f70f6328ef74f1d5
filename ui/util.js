// Small helpers shared by every panel. Text from the launcher or the realm is only ever set
// with textContent: nothing published by the realm becomes markup.

export const $ = (id) => document.getElementById(id);

// el('div', {className: 'x', title: 't'}, 'text', childNode, ...)
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'className') node.className = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key in node && typeof value !== 'string') node[key] = value;
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function setText(node, text) {
  const value = text == null ? '' : String(text);
  if (node.textContent !== value) node.textContent = value;
}

export function show(node, visible) {
  node.hidden = !visible;
}

// Sizes: divided by 1024 through B, KB, MB, GB and TB, with one decimal, as the launcher's
// own log and replies write them ("96.1 KB", "38.0 MB"), so one size reads the same everywhere.
export function human(bytes) {
  let n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let u = 0;
  while (n >= 1024 && u < units.length - 1) {
    n /= 1024;
    u++;
  }
  if (u === 0) return `${Math.round(n)} B`;
  // To one decimal, a tie to the even tenth, as the launcher's formatting rounds.
  const tenths = n * 10;
  let r = Math.round(tenths);
  if (tenths - Math.floor(tenths) === 0.5 && r % 2 !== 0) r -= 1;
  return `${(r / 10).toFixed(1)} ${units[u]}`;
}

export function rateText(bps) {
  return Number(bps) > 0 ? `${human(bps)}/s` : '';
}

// "1 file", "3 files"
export function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export function thousands(n) {
  return Number(n || 0).toLocaleString('en-US');
}

// The functions the app window offers the page; absent in an ordinary browser.
export function windowFn(name) {
  return typeof window[name] === 'function' ? window[name] : null;
}

export function inAppWindow() {
  return windowFn('kvPickFolder') !== null;
}

// Whether the launcher's build serves an area of the API ("content", "crash", ...): the state
// lists the areas whose module is in the build, and the page hides the controls of the others.
export function hasArea(state, area) {
  return !Array.isArray(state.features) || state.features.includes(area);
}

// Opens a web link in the user's browser: through the window when there is one.
export function openExternal(url) {
  const open = windowFn('kvOpenExternal');
  if (open) open(url);
  else window.open(url, '_blank', 'noopener,noreferrer');
}

// A short-lived message in a node, hidden again after ms.
export function flash(node, text, cls = '', ms = 0) {
  node.className = `msg ${cls}`.trim();
  setText(node, text);
  show(node, !!text);
  clearTimeout(node._flashTimer);
  if (ms > 0) node._flashTimer = setTimeout(() => show(node, false), ms);
}
