'use strict';
// View addresses: "#module/page", optionally followed by "?" and query parameters. Only the
// section of the current view is shown.

const DEFAULT_VIEW = 'log/list';
let currentView = '';

function parseViewAddress(text) {
  const raw = String(text || '').replace(/^#/, '');
  const q = raw.indexOf('?');
  const view = q < 0 ? raw : raw.slice(0, q);
  return {
    view: /^[a-z0-9_-]+\/[a-z0-9_-]+$/i.test(view) ? view : '',
    params: new URLSearchParams(q < 0 ? '' : raw.slice(q + 1)),
  };
}

// A section serves its own address and those listed in data-view-also (one page, several tabs).
function servesView(section, view) {
  return section.dataset.view === view || String(section.dataset.viewAlso || '').split(' ').includes(view);
}

function showView(view) {
  const sections = Array.from(document.querySelectorAll('section[data-view]'));
  const target = sections.some((s) => servesView(s, view)) ? view : DEFAULT_VIEW;
  for (const s of sections) s.hidden = !servesView(s, target);
  currentView = target;
  document.body.dataset.currentView = target;
  document.dispatchEvent(new CustomEvent('viewopened', { detail: { view: target } }));
  return target;
}

// Opening a view replaces the address instead of adding a history entry.
function openView(view, params) {
  const query = params && String(params) ? '?' + String(params) : '';
  history.replaceState(null, '', '#' + view + query);
  return showView(view);
}

window.addEventListener('hashchange', () => showView(parseViewAddress(location.hash).view || DEFAULT_VIEW));
