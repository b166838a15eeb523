#include "host/page_script.hpp"

namespace quorvane::host {

// Results arrive as JSON text, parsed here as data and never run as script,
// so a pull-request title can never run as code here.
const char* const kPageScript = R"js((() => {
  'use strict';
  if (window.__quorvane) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;
  if (!handler) return;
  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, enumerable: false, configurable: false });

  const listeners = new Map();
  let nextListenerId = 1;

  const invoke = (name, args) => {
    if (typeof name !== 'string') return Promise.reject(new Error('A command name must be a text.'));
    return handler.postMessage({ name, args: args === undefined ? {} : args }).then((text) => JSON.parse(text));
  };
  // A window the app opens for a purpose (Settings from the tray, a pull
  // request from a notification) hears of it before the page has mounted its
  // listeners: such events wait here a short while for their first listener.
  const unheard = [];
  const PURPOSES = new Set(['tray-open-settings', 'open-pull-request', 'open-your-move']);
  const UNHEARD_LIMIT = 16;
  const UNHEARD_MS = 30000;
  const listen = (event, callback) => {
    if (typeof callback !== 'function') throw new TypeError('listen needs a function');
    const id = nextListenerId++;
    const name = String(event);
    listeners.set(id, { event: name, callback });
    const now = Date.now();
    for (let index = 0; index < unheard.length; ) {
      const waiting = unheard[index];
      if (waiting.event !== name && now - waiting.at <= UNHEARD_MS) { index += 1; continue; }
      unheard.splice(index, 1);
      if (waiting.event === name && now - waiting.at <= UNHEARD_MS)
        setTimeout(() => { if (listeners.has(id)) { try { callback(waiting.payload); } catch (failure) { console.error(failure); } } }, 0);
    }
    return id;
  };
  const unlisten = (id) => { listeners.delete(id); };

  define('__QUORVANE_HOST__', Object.freeze({ version: '0.1.0' }));
  define('__quorvane', Object.freeze({ invoke, listen, unlisten }));
  // Called by the host for every event; one failing listener never keeps
  // the event from the others.
  define('__quorvane_dispatch', (event, payload) => {
    let heard = false;
    for (const { event: name, callback } of Array.from(listeners.values())) {
      if (name !== event) continue;
      heard = true;
      try { callback(payload); } catch (failure) { console.error(failure); }
    }
    if (!heard && PURPOSES.has(event)) {
      if (unheard.length === UNHEARD_LIMIT) unheard.shift();
      unheard.push({ event: String(event), payload, at: Date.now() });
    }
  });

  const OPENABLE = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  const nearestLink = (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement || (typeof SVGAElement !== 'undefined' && node instanceof SVGAElement)) return node;
    }
    return null;
  };
  // Registered on window in the bubbling phase, so the page's own handlers
  // run first and a click they cancelled is left alone.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = nearestLink(event);
    if (!link) return;
    const raw = link instanceof HTMLAnchorElement ? link.getAttribute('href') : (link.href && link.href.baseVal);
    if (!raw) return;
    const target = link instanceof HTMLAnchorElement ? link.target : (link.target && link.target.baseVal);
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let address;
    try { address = new URL(raw, document.baseURI); } catch { return; }
    if (!OPENABLE.has(address.protocol)) return;
    event.preventDefault();
    invoke('open_url', { url: address.href }).catch((failure) => console.warn('could not open link', failure));
  }, false);
})();)js";

}  // namespace quorvane::host
