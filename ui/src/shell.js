// Thin wrapper around the desktop shell's page bridge (window.__SHELL__).
// Every member of the bridge is optional and any call may fail, so every
// function here returns a promise and never throws: a missing bridge or
// operation gives a rejected promise with a short text.
import '../styles/app.css';

function lookup(path) {
  let obj = globalThis.__SHELL__;
  for (const part of path) {
    if (obj == null) return undefined;
    obj = obj[part];
  }
  return obj;
}

function unavailable(name) {
  return Promise.reject(`${name} unavailable`);
}

function call(ns, op, args) {
  const owner = lookup([ns]);
  const fn = owner == null ? undefined : owner[op];
  if (typeof fn !== 'function') return unavailable(`__SHELL__.${ns}.${op}`);
  try {
    return Promise.resolve(fn.apply(owner, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** True when the bridge offers `ns.op` as a function. */
export function has(ns, op) {
  const owner = lookup([ns]);
  return owner != null && typeof owner[op] === 'function';
}

/** Runs an application command; resolves with its answer, rejects with its error text. */
export function invoke(cmd, args = {}) {
  return call('core', 'invoke', [cmd, args]);
}

/** Listens to an event sent to this window; resolves to an unlisten function. */
export function listen(event, handler) {
  return call('event', 'listen', [event, handler]);
}

export const currentWindow = {
  get label() {
    return lookup(['window', 'label']);
  },
  setSize: (width, height) => call('window', 'setSize', [width, height]),
  hide: () => call('window', 'hide', []),
  startDragging: () => call('window', 'startDragging', []),
};

export const clipboard = {
  writeText: (text) => call('clipboard', 'writeText', [text]),
};

export const autostart = {
  available: () => has('autostart', 'isEnabled') && has('autostart', 'enable') && has('autostart', 'disable'),
  isEnabled: () => call('autostart', 'isEnabled', []),
  enable: () => call('autostart', 'enable', []),
  disable: () => call('autostart', 'disable', []),
};

/** Error value (bridge text, Error or anything else) as display text. */
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e.message === 'string') return e.message;
  try {
    return typeof e === 'object' && e !== null ? JSON.stringify(e) : String(e);
  } catch {
    return String(e);
  }
}

/** Returns a logger that sends "prefix + message" to the event log, ignoring failures. */
export function logger(prefix) {
  return (msg) => {
    invoke('log_event', { msg: prefix + msg }).catch(() => {});
  };
}

/** Runs fn once the DOM is ready (at once when it already is). */
export function onReady(fn) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn, { once: true });
  else fn();
}

/** True on a Mac (the browser's platform string holds "MAC"); key labels follow it. */
export function isMac() {
  return String(navigator.platform ?? '').toUpperCase().indexOf('MAC') >= 0;
}

/**
 * An accelerator ("CmdOrCtrl+Shift+Space") as a key label: the Mac's symbols there
 * ("⌘⇧Space"), elsewhere the names joined with "+" ("Ctrl+Shift+Space").
 */
export function keyLabel(accel) {
  const text = String(accel);
  if (isMac()) return text.replace('CmdOrCtrl', '⌘').replace('Shift', '⇧').replace(/\+/g, '');
  return text.replace(/CmdOrCtrl|CommandOrControl/g, 'Ctrl');
}

// The markup carries the Linux key labels; on a Mac, elements give theirs in data-mac-* attributes.
onReady(() => {
  if (!isMac()) return;
  for (const el of document.querySelectorAll('[data-mac-title]')) el.title = el.dataset.macTitle;
  for (const el of document.querySelectorAll('[data-mac-placeholder]')) el.placeholder = el.dataset.macPlaceholder;
  for (const el of document.querySelectorAll('[data-mac-text]')) el.textContent = el.dataset.macText;
});

/** Build-time constants from config/manifest.json. */
export const DEFAULT_SERVER_URL = __DEFAULT_SERVER_URL__;
export const SECOND_CLOUD_URL = __SECOND_CLOUD_URL__;
export const LOCAL_SERVER_URL = 'http://127.0.0.1:48160/';
