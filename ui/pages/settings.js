// Settings page: the settings record as a form, saved only on request.
import { DEFAULT_SERVER_URL, autostart, currentWindow, errorText, invoke, isMac, logger, onReady } from '../src/shell.js';

const CHECKS = ['fallback_local', 'notifications', 'badge', 'auto_update', 'close_to_tray'];
const SHORTCUTS = ['toggle_shortcut', 'quick_shortcut', 'screenshot_shortcut'];
const SAVED_SHOWN_MS = 2500;
// Keys that only modify; "Super" is what WebKitGTK names the Super key.
const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Shift', 'Alt', 'AltGraph', 'OS', 'Super', 'Hyper']);
const SUPER_CODES = new Set(['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);

// Physical keys (KeyboardEvent.code) by their name in the shortcut grammar. The place on
// the keyboard is recorded, not the character it types, so layouts with letters such as
// "ş" or "ı" record keys the shortcut parser and the key grab understand.
const CODE_NAMES = {
  Space: 'Space', Enter: 'Enter', Tab: 'Tab', Escape: 'Escape', Insert: 'Insert',
  Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown',
  ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\',
  Semicolon: ';', Quote: "'", Backquote: '`', Comma: ',', Period: '.', Slash: '/',
  IntlBackslash: 'IntlBackslash', IntlRo: 'IntlRo', IntlYen: 'IntlYen',
  PrintScreen: 'PrintScreen', Pause: 'Pause', ContextMenu: 'ContextMenu',
  NumpadAdd: 'NumpadAdd', NumpadSubtract: 'NumpadSubtract', NumpadMultiply: 'NumpadMultiply',
  NumpadDivide: 'NumpadDivide', NumpadDecimal: 'NumpadDecimal', NumpadEnter: 'NumpadEnter',
  NumpadEqual: 'NumpadEqual',
};

/** Grammar name of a physical key, or null for keys a shortcut cannot use. */
export function keyFromCode(code) {
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
  if (m) return m[1] ?? m[2];
  if (/^Numpad[0-9]$/.test(code) || /^F(?:[1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return Object.hasOwn(CODE_NAMES, code) ? CODE_NAMES[code] : null;
}

// Events without a physical key (synthetic ones) fall back to the key value, ASCII only.
function keyFromValue(key) {
  if (key === ' ') return 'Space';
  if (/^[A-Za-z0-9]$/.test(key)) return key.toUpperCase();
  if (key.startsWith('Arrow')) return keyFromCode(key);
  return /^[!-/:-@[-`{-~]$/.test(key) ? key : keyFromCode(key);
}

const log = logger('ayarlar: ');
const $ = (id) => document.getElementById(id);

let savedTimer = null;
// Super keys held down in a shortcut field: WebKitGTK does not report Super in metaKey.
const superHeld = new Set();

/** Accelerator text for a key event, or null when the event names none. */
function accelerator(e) {
  if (MODIFIER_KEYS.has(e.key) || SUPER_CODES.has(e.code)) return null;
  const mods = [];
  if (isMac()) {
    if (e.metaKey || e.ctrlKey) mods.push('CmdOrCtrl');
  } else {
    if (e.ctrlKey) mods.push('CmdOrCtrl');
    if (e.metaKey || superHeld.size > 0) mods.push('Super');
  }
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  const key = e.code ? keyFromCode(e.code) : keyFromValue(String(e.key ?? ''));
  if (key === null || mods.length === 0) return null;
  return [...mods, key].join('+');
}

function fieldError(id, text) {
  const el = $(id + '_err');
  el.textContent = text;
  el.hidden = text === '';
}

function fill(s) {
  $('server_url').value = typeof s.server_url === 'string' ? s.server_url : '';
  for (const id of CHECKS) $(id).checked = s[id] === true;
  for (const id of SHORTCUTS) $(id).value = typeof s[id] === 'string' ? s[id] : '';
}

function record() {
  const url = $('server_url').value.trim();
  return {
    server_url: url === '' ? DEFAULT_SERVER_URL : url,
    fallback_local: $('fallback_local').checked,
    notifications: $('notifications').checked,
    badge: $('badge').checked,
    toggle_shortcut: $('toggle_shortcut').value,
    quick_shortcut: $('quick_shortcut').value,
    screenshot_shortcut: $('screenshot_shortcut').value,
    auto_update: $('auto_update').checked,
    close_to_tray: $('close_to_tray').checked,
  };
}

function showSaved(text, clearAfter) {
  clearTimeout(savedTimer);
  savedTimer = null;
  $('saved').textContent = text;
  if (clearAfter) {
    savedTimer = setTimeout(() => {
      $('saved').textContent = '';
    }, clearAfter);
  }
}

// Saving before the stored record has filled the form would overwrite it with blank fields.
let loaded = false;

async function save(fromButton) {
  if (!loaded) {
    if (fromButton) showSaved('Kaydedilemedi: ayarlar henüz okunmadı');
    return;
  }
  let saved;
  try {
    saved = await invoke('set_settings', { settings: record() });
  } catch (e) {
    if (fromButton) showSaved('Kaydedilemedi: ' + errorText(e));
    return;
  }
  if (typeof saved?.server_url === 'string') $('server_url').value = saved.server_url;
  // Saved either way; a shortcut that did not take effect says why beside its field.
  const problems = saved?.shortcut_errors ?? {};
  for (const id of SHORTCUTS) fieldError(id, typeof problems[id] === 'string' ? problems[id] : '');
  if (autostart.available()) {
    (($('autostart').checked ? autostart.enable() : autostart.disable())).catch(() => {});
  }
  showSaved('Kaydedildi ✓', SAVED_SHOWN_MS);
}

async function load() {
  log('hazır');
  let s;
  try {
    s = await invoke('get_settings');
  } catch (e) {
    showSaved('Ayarlar okunamadı: ' + errorText(e));
    return;
  }
  fill(s ?? {});
  loaded = true;
  invoke('shortcut_support')
    .then((support) => {
      showShortcutErrors(support);
      showShortcutSupport(support);
    })
    .catch(() => {});
  invoke('tray_host')
    .then((present) => {
      // Without a tray the window is minimized on close, whatever the setting says.
      $('tray_note').hidden = present !== false;
    })
    .catch(() => {});
  invoke('app_version')
    .then((v) => {
      $('ver').textContent = 'v' + v;
    })
    .catch(() => {});
  if (autostart.available()) {
    autostart
      .isEnabled()
      .then((on) => {
        $('autostart').checked = on === true;
      })
      .catch(() => {});
  }
}

// A shortcut that did not take effect says why beside its field as soon as the page opens, not
// only after a save.
function showShortcutErrors(support) {
  const problems = support?.errors ?? {};
  for (const id of SHORTCUTS) if (typeof problems[id] === 'string') fieldError(id, problems[id]);
}

// Where the desktop gives the application no global shortcuts (Wayland without the portal's
// interface), say so, name the command-line actions, and offer GNOME's own keybindings for them.
// One short reason on the page; the whole story (portal errors and all) goes to the log.
function showShortcutSupport(support) {
  if (support?.backend !== 'none') return;
  log('genel kısayol yok: ' + String(support.detail || support.reason || ''));
  $('shortcut_none').textContent =
    'Bu masaüstü uygulamalara genel kısayol sunmuyor' + (support.reason ? ' (' + String(support.reason) + ').' : '.');
  $('gnome_row').hidden = support.gnome_available !== true;
  $('gnome_msg').textContent = GNOME_INSTALLED[support.gnome_installed] ?? '';
  $('shortcut_note').hidden = false;
}

const GNOME_INSTALLED = {
  current: 'GNOME kısayolları kurulu ✓',
  stale: 'GNOME kısayolları eski; yeniden ekleyin',
  none: 'GNOME kısayolları kurulu değil',
};

function gnomeShortcuts(add) {
  const msg = $('gnome_msg');
  invoke('gnome_shortcuts', { add })
    .then(() => {
      msg.textContent = add ? 'GNOME kısayolları eklendi ✓' : 'GNOME kısayolları kaldırıldı ✓';
    })
    .catch((e) => {
      msg.textContent = (add ? 'Eklenemedi: ' : 'Kaldırılamadı: ') + errorText(e);
    });
}

function isSuper(e) {
  return SUPER_CODES.has(e.code) || e.key === 'Super' || e.key === 'OS';
}

function setShortcut(field, value) {
  if (field.value === value) return;
  field.value = value;
  fieldError(field.id, '');
}

function onShortcutKey(e) {
  if (isSuper(e)) superHeld.add(e.code || e.key);
  // Plain Tab still moves the focus on, so the fields are no keyboard trap.
  if (e.key === 'Tab' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey && superHeld.size === 0) return;
  e.preventDefault();
  if (e.key === 'Backspace' || e.key === 'Delete') {
    setShortcut(e.currentTarget, '');
    return;
  }
  const accel = accelerator(e);
  if (accel) setShortcut(e.currentTarget, accel);
}

function onShortcutKeyUp(e) {
  if (isSuper(e)) superHeld.delete(e.code || e.key);
}

function install(button) {
  button.disabled = true;
  button.textContent = 'Kuruluyor…';
  invoke('install_update').catch((e) => {
    $('updMsg').textContent = 'Kurulamadı: ' + errorText(e);
  });
}

async function checkUpdate() {
  const msg = $('updMsg');
  msg.textContent = 'Denetleniyor…';
  let info;
  try {
    info = await invoke('check_update');
  } catch (e) {
    msg.textContent = 'Denetlenemedi: ' + errorText(e);
    return;
  }
  if (info == null) {
    msg.textContent = 'Güncel.';
    return;
  }
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'mini';
  button.textContent = 'Kur ve yeniden başlat';
  button.addEventListener('click', () => install(button), { once: true });
  msg.replaceChildren(document.createTextNode('Yeni sürüm ' + String(info.version ?? '') + ' hazır. '), button);
}

window.addEventListener('error', (e) => log('hata ' + (e.message || errorText(e.error))));

onReady(() => {
  for (const id of SHORTCUTS) {
    $(id).addEventListener('keydown', onShortcutKey);
    $(id).addEventListener('keyup', onShortcutKeyUp);
    $(id).addEventListener('blur', () => superHeld.clear());
  }
  for (const b of document.querySelectorAll('button[data-url]')) {
    b.addEventListener('click', () => {
      $('server_url').value = b.dataset.url;
    });
  }
  $('save').addEventListener('click', () => save(true));
  $('checkUpd').addEventListener('click', checkUpdate);
  $('gnome_add').addEventListener('click', () => gnomeShortcuts(true));
  $('gnome_remove').addEventListener('click', () => gnomeShortcuts(false));
  document.addEventListener('keydown', (e) => {
    if ((e.metaKey || e.ctrlKey) && (e.key === 's' || e.key === 'S')) {
      e.preventDefault();
      save(false);
    } else if (e.key === 'Escape') {
      currentWindow.hide().catch(() => {});
    }
  });
  load();
});
