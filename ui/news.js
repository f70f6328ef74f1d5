// The realm's news and changelog on the Play panel; every field is inserted as text.
import { $, el, show } from './util.js';

let lastJSON = '';
let tab = 'news';
let feed = { news: [], changelog: [] };

function item(entry) {
  const meta = el('div', { className: 'news-meta' },
    entry.pinned ? el('span', { className: 'tag active' }, 'Notice') : null,
    entry.date ? el('span', {}, entry.date) : null);
  return el('article', { className: entry.pinned ? 'news-item pinned' : 'news-item' },
    meta,
    entry.title ? el('h3', { className: 'news-title' }, entry.title) : null,
    entry.text ? el('p', { className: 'news-text' }, entry.text) : null);
}

function draw() {
  const list = feed[tab] || [];
  const box = $('news-list');
  box.replaceChildren(...(list.length ? list.map(item) : [el('p', { className: 'empty' }, 'Nothing here right now.')]));
  for (const b of document.querySelectorAll('[data-news-tab]')) b.classList.toggle('current', b.dataset.newsTab === tab);
}

export function renderNews(state) {
  const json = JSON.stringify(state.news || null);
  if (json === lastJSON) return;
  lastJSON = json;
  const news = (state.news && state.news.news) || [];
  const changelog = (state.news && state.news.changelog) || [];
  feed = { news, changelog };
  show($('news'), news.length > 0 || changelog.length > 0);
  draw();
}

export function wireNews() {
  for (const b of document.querySelectorAll('[data-news-tab]')) {
    b.addEventListener('click', () => {
      tab = b.dataset.newsTab;
      draw();
    });
  }
}
