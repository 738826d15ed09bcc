// Settings page: the settings record as a form, saved only on request.
import { DEFAULT_SERVER_URL, autostart, currentWindow, errorText, invoke, logger, onReady } from '../src/shell.js';

const CHECKS = ['fallback_local', 'notifications', 'badge', 'auto_update', 'close_to_tray'];
const SHORTCUTS = ['toggle_shortcut', 'quick_shortcut', 'screenshot_shortcut'];
const SAVED_SHOWN_MS = 2500;
const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Shift', 'Alt']);

const log = logger('ayarlar: ');
const $ = (id) => document.getElementById(id);

let savedTimer = null;

/** Accelerator text for a key event, or null when the event names none. */
function accelerator(e) {
  const mods = [];
  if (e.metaKey || e.ctrlKey) mods.push('CmdOrCtrl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (MODIFIER_KEYS.has(e.key)) return null;
  let key = e.key;
  if (key === ' ') key = 'Space';
  else if (key.length === 1) key = key.toUpperCase();
  else if (key.startsWith('Arrow')) key = key.slice(5);
  if (mods.length === 0) return null;
  return [...mods, key].join('+');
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

function onShortcutKey(e) {
  // Plain Tab still moves the focus on, so the fields are no keyboard trap.
  if (e.key === 'Tab' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) return;
  e.preventDefault();
  if (e.key === 'Backspace' || e.key === 'Delete') {
    e.currentTarget.value = '';
    return;
  }
  const accel = accelerator(e);
  if (accel) e.currentTarget.value = accel;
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
  for (const id of SHORTCUTS) $(id).addEventListener('keydown', onShortcutKey);
  for (const b of document.querySelectorAll('button[data-url]')) {
    b.addEventListener('click', () => {
      $('server_url').value = b.dataset.url;
    });
  }
  $('save').addEventListener('click', () => save(true));
  $('checkUpd').addEventListener('click', checkUpdate);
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
