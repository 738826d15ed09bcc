// Quick Ask palette: one question to the fleet, the newest answer shown.
import { clipboard, currentWindow, errorText, invoke, keyLabel, listen, logger, onReady } from '../src/shell.js';
import { renderReply } from './render.js';

const WIDTH = 720;
const MIN_HEIGHT = 96;
const MAX_HEIGHT = 640;
const FIELD_MAX = 160;
// The relay gives up after the manifest's time (the core hands it over with
// each question); the page waits a little longer so the relay's own time-out
// answer normally arrives first.
const ANSWER_TIMEOUT_MS = __QUICK_ASK_TIMEOUT_MS__ + 5000;
const TIMEOUT_TEXT = 'Bağlantı hatası: zaman aşımı';

const log = logger('palet: ');
const $ = (id) => document.getElementById(id);

let requestId = 0;
let busy = false;
let chatSession = null;
let answerTimer = null;
let readied = 0; // the question the answer area was last made ready for

function fitWindow() {
  setTimeout(() => {
    const card = $('quick');
    const h = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, Math.ceil(card.getBoundingClientRect().height) + 24));
    currentWindow.setSize(WIDTH, h).catch(() => {});
  }, 30);
}

function growField() {
  const q = $('q');
  q.style.height = 'auto';
  q.style.height = Math.min(FIELD_MAX, q.scrollHeight) + 'px';
  fitWindow();
}

function isBlank(text) {
  return String(text ?? '').trim() === '';
}

function showError(text) {
  const span = document.createElement('span');
  span.className = 'err';
  span.textContent = text;
  $('ans').replaceChildren(span);
}

function settle() {
  busy = false;
  clearTimeout(answerTimer);
  answerTimer = null;
}

// The waiting state is drawn only when the answer takes longer than people notice: drawn at once,
// its repaint would hold the question in the page process the main window shares, on its way to
// the main window, and a quick answer would flash it.
const THINK_AT_LATEST_MS = 100;

function ask(text) {
  if (isBlank(text) || busy) return;
  busy = true;
  const id = ++requestId;

  const sent = invoke('quick_ask', { text, id });
  const thinkTimer = setTimeout(() => think(id), THINK_AT_LATEST_MS);
  sent.catch(() => clearTimeout(thinkTimer));

  answerTimer = setTimeout(() => {
    if (busy && id === requestId) {
      settle();
      readyOut(id);
      showError(TIMEOUT_TEXT);
      fitWindow();
    }
  }, ANSWER_TIMEOUT_MS);

  sent.catch((e) => {
    if (id !== requestId) return;
    settle();
    readyOut(id);
    const err = errorText(e);
    $('ans').textContent = 'Gönderilemedi: ' + err;
    log('quick_ask hata ' + err);
    fitWindow();
  });
}

// Shows the answer area, cleared of the last answer's extras, once per question.
function readyOut(id) {
  if (readied === id) return;
  readied = id;
  $('out').hidden = false;
  $('openStudio').hidden = true;
  $('qstate').textContent = '';
}

function think(id) {
  if (!busy || id !== requestId || readied === id) return;
  readyOut(id);
  const span = document.createElement('span');
  span.className = 'think';
  span.textContent = 'Filo düşünüyor…';
  $('ans').replaceChildren(span);
  fitWindow();
}

function showAnswer(rec) {
  if (rec == null || typeof rec !== 'object' || rec.id !== requestId) return;
  settle();
  readyOut(rec.id);
  if (rec.error != null) {
    showError(errorText(rec.error));
  } else {
    const reply = rec.reply == null || rec.reply === '' ? '…' : String(rec.reply);
    $('ans').innerHTML = renderReply(reply);
    if (rec.session != null && rec.session !== '') chatSession = String(rec.session);
    if (rec.phase != null && rec.phase !== 'chat') {
      $('openStudio').hidden = false;
      $('qstate').textContent =
        rec.phase === 'building' ? 'Filo üretime başladı — QA ile teslim edecek.' : 'Durum: ' + rec.phase;
    }
  }
  fitWindow();
}

function handOver(text) {
  if (isBlank(text)) return;
  invoke('quick_submit', { text, send: true });
}

async function copyAnswer() {
  const text = $('ans').innerText;
  let ok = await clipboard.writeText(text).then(
    () => true,
    () => false,
  );
  if (!ok) {
    try {
      await navigator.clipboard.writeText(text);
      ok = true;
    } catch {
      ok = false;
    }
  }
  $('qstate').textContent = ok ? 'Kopyalandı ✓' : 'Kopyalanamadı';
}

function fillAndAsk(text, doAsk) {
  const q = $('q');
  q.value = text;
  q.dispatchEvent(new Event('input', { bubbles: true }));
  if (doAsk) ask(q.value);
}

function onKey(e) {
  if (e.isComposing) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    invoke('close_quick');
  } else if (e.key === 'Enter' && !e.altKey && (e.shiftKey || e.metaKey || e.ctrlKey)) {
    e.preventDefault();
    handOver($('q').value);
  } else if (e.key === 'Enter' && !e.altKey) {
    e.preventDefault();
    ask($('q').value);
  }
}

// The hint names the palette's shortcut only once the desktop has registered it: a combination
// that does nothing is no hint.
function showShortcutHint() {
  Promise.all([invoke('get_settings'), invoke('shortcut_support')])
    .then(([s, support]) => {
      const works = Array.isArray(support?.registered) && support.registered.includes('quick_shortcut');
      if (works && typeof s?.quick_shortcut === 'string') $('kbd').textContent = keyLabel(s.quick_shortcut);
      $('hint_keys').hidden = !works;
    })
    .catch(() => {});
}

window.addEventListener('error', (e) => log('hata ' + (e.message || errorText(e.error))));
window.addEventListener('unhandledrejection', (e) => log('reddedildi ' + errorText(e.reason)));

onReady(() => {
  const q = $('q');

  showShortcutHint();

  window.__quickFocus = () => {
    q.focus();
    q.select();
    showShortcutHint();
  };

  q.addEventListener('input', growField);
  q.addEventListener('keydown', onKey);
  $('shot').addEventListener('click', () => {
    invoke('close_quick');
    invoke('screenshot_to_chat');
  });
  $('openChat').addEventListener('click', () => {
    if (chatSession) invoke('open_quick_session', { session: chatSession });
    else handOver(q.value);
  });
  $('openStudio').addEventListener('click', () => {
    invoke('close_quick');
    invoke('navigate_main', { path: '/studio' });
  });
  $('copy').addEventListener('click', copyAnswer);
  listen('quick-reply', (e) => showAnswer(e?.payload)).catch(() => {});
  listen('quick-prefill', (e) => {
    const p = e?.payload;
    if (p == null || typeof p !== 'object') return;
    fillAndAsk(p.text == null ? '' : String(p.text), p.ask === true);
  }).catch(() => {});

  invoke('quick_pending')
    .then((text) => {
      // A question left by a link: in the field, for the user to send.
      if (typeof text === 'string' && text !== '') fillAndAsk(text, false);
    })
    .catch((e) => log('quick_pending hata ' + errorText(e)));

  log('hazır');
  window.addEventListener('focus', () => q.focus());
  q.focus();
  fitWindow();
});
