// Fleet bridge: injected unchanged at document start into every top-level
// page of the main window. Plain script, no imports: it is stored as text.
(function () {
  'use strict';

  // A second injection into the same document must change nothing.
  try {
    if (window.__tivliDesktop) return;
  } catch (e) {
    return;
  }

  var PREFILL_KEY = 'tivli_prefill';
  var IMAGE_KEY = 'tivli_pending_image';
  var IMAGE_TRIES_KEY = 'tivli_pending_image_tries';
  var SESSION_KEY = 'spec_session';
  var QUICK_SESSION_KEY = 'tivli_quick_session';
  var POLL_MS = 10000;
  var POLL_TIMEOUT_MS = 9000;
  var UPLOAD_TIMEOUT_MS = 60000;
  // A parked request that no page load could deliver is given up after this
  // many loads, so a home page without a chat box cannot loop for ever.
  var MAX_PARKED_LOADS = 3;
  var NOTE_BODY_MAX = 1000;
  var SERVER_TEXT_MAX = 300;

  var LOGIN_NEEDED = 'Giriş gerekli — Tivli penceresinde giriş yap.';
  var HINT = 'Bu ekran görüntüsündeki sorunu incele ve düzelt: ';

  var isHttp = location.protocol === 'http:' || location.protocol === 'https:';
  var seen = new Map();
  var primed = false;
  var polling = false;
  var unread = 0;
  var settings = { notifications: true, badge: true };
  var lastBadge = -1;
  var toastTimer = null;

  function noop() {}

  function errText(e) {
    if (e && typeof e.message === 'string' && e.message) return e.message;
    return String(e);
  }

  function clip(text, max) {
    text = String(text);
    return text.length > max ? text.slice(0, max) + '…' : text;
  }

  function shell() {
    try {
      return window.__SHELL__ || null;
    } catch (e) {
      return null;
    }
  }

  // The one way to run a command: never throws, always a promise.
  function invoke(cmd, args) {
    try {
      var s = shell();
      if (!s || !s.core || typeof s.core.invoke !== 'function') {
        return Promise.reject(new Error('sayfa köprüsü yok (__SHELL__.core)'));
      }
      return Promise.resolve(s.core.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function logEvent(msg) {
    invoke('log_event', { msg: msg }).catch(noop);
  }

  function storage(kind) {
    try {
      return kind === 'local' ? window.localStorage : window.sessionStorage;
    } catch (e) {
      return null;
    }
  }

  function byId(id) {
    return document.getElementById(id);
  }

  // ---- session fragment ----

  // True when the address named a session: it is stored and the fragment removed.
  function takeSessionFragment() {
    try {
      var m = /[#&]session=([A-Za-z0-9._-]{4,128})/.exec(location.hash);
      if (!m) return false;
      window.localStorage.setItem(SESSION_KEY, m[1]);
      history.replaceState(history.state, '', location.pathname + location.search);
      return true;
    } catch (e) {
      /* storage or history refused: the page keeps its session */
      return false;
    }
  }

  if (isHttp) {
    takeSessionFragment();
    // Opening "/#session=…" while "/" is shown only changes the fragment: the
    // page reads the stored session at its start only, so load it again.
    window.addEventListener('hashchange', function () {
      if (takeSessionFragment()) location.reload();
    });
  }

  // ---- toast ----

  function toast(message, duration) {
    try {
      var el = byId('__tivliToast');
      if (!el) {
        el = document.createElement('div');
        el.id = '__tivliToast';
        var st = el.style;
        st.position = 'fixed';
        st.left = '50%';
        st.bottom = '28px';
        st.transform = 'translateX(-50%)';
        st.zIndex = '2147483647';
        st.background = 'rgba(20,22,28,.96)';
        st.color = '#fff';
        st.padding = '10px 16px';
        st.borderRadius = '12px';
        st.font = "13px -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif";
        st.boxShadow = '0 8px 30px rgba(0,0,0,.35)';
        st.maxWidth = '70vw';
        st.pointerEvents = 'none';
        st.opacity = '0';
        st.transition = 'opacity .2s';
        (document.body || document.documentElement).appendChild(el);
        void el.offsetWidth; // start from opacity 0 so the fade runs
      }
      el.textContent = String(message);
      el.style.opacity = '1';
      if (toastTimer !== null) clearTimeout(toastTimer);
      var ms = Number(duration) || 3500;
      toastTimer = setTimeout(function () {
        toastTimer = null;
        el.style.opacity = '0';
      }, ms);
    } catch (e) {
      /* a page without a document element simply gets no toast */
    }
  }

  // ---- chat box ----

  function composer() {
    var input = byId('input');
    var form = byId('form');
    if (input && form) {
      return {
        kind: 'main',
        input: input,
        submit: function () {
          if (typeof form.requestSubmit === 'function') form.requestSubmit();
          else form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
        }
      };
    }
    var ci2 = byId('ci2');
    var ci = byId('ci');
    var visible = function (el) {
      return !!(el && el.offsetParent);
    };
    var target = visible(ci2) ? ci2 : visible(ci) ? ci : ci2 || ci;
    if (!target) return null;
    return {
      kind: 'studio',
      input: target,
      submit: function () {
        if (typeof window.send === 'function') {
          window.send(target.value);
          return;
        }
        var btn = byId('send');
        if (btn) btn.click();
        else target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      }
    };
  }

  // Sets a field's value through the element's own setter, so frameworks that
  // track the value property also see the change.
  function setValue(el, value) {
    var proto = Object.getPrototypeOf(el);
    var desc = proto && Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && typeof desc.set === 'function') desc.set.call(el, value);
    else el.value = value;
  }

  function fill(c, text, send) {
    var cur = c.input.value || '';
    var value = cur && !send ? cur + (cur.charAt(cur.length - 1) === ' ' ? '' : ' ') + text : text;
    setValue(c.input, value);
    c.input.dispatchEvent(new Event('input', { bubbles: true }));
    try {
      c.input.focus();
    } catch (e) {
      /* not focusable: the text is there all the same */
    }
    if (send) c.submit();
  }

  function goHome(replace) {
    if (!isHttp) return;
    if (replace) location.replace('/');
    else location.assign('/');
  }

  function parkPrefill(text, send, tries) {
    var ss = storage('session');
    try {
      ss.setItem(PREFILL_KEY, JSON.stringify({ text: text, send: send, tries: tries }));
    } catch (e) {
      /* nowhere to park it: the hand-over is lost */
    }
  }

  function prefill(text, send) {
    text = text == null ? '' : String(text);
    send = !!send;
    var c = composer();
    if (c) {
      fill(c, text, send);
      return true;
    }
    parkPrefill(text, send, 0);
    goHome(false);
    return false;
  }

  // A parked prefill picked up by this load; `tries` loads before this one failed.
  function deliverPrefill(rec) {
    if (!rec || typeof rec !== 'object' || typeof rec.text !== 'string') return;
    var send = !!rec.send;
    var c = composer();
    if (c) {
      fill(c, rec.text, send);
      return;
    }
    var tries = (Number(rec.tries) || 0) + 1;
    if (tries >= MAX_PARKED_LOADS) {
      toast('Sohbet kutusu bulunamadı; metin sohbete aktarılamadı.');
      return;
    }
    parkPrefill(rec.text, send, tries);
    goHome(true);
  }

  // ---- screenshots ----

  function two(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function fileFromDataUrl(dataUrl, name) {
    var s = String(dataUrl);
    var comma = s.indexOf(',');
    if (comma < 0) throw new Error('geçersiz veri adresi');
    var head = s.slice(0, comma);
    var semi = head.indexOf(';');
    var mime = head.slice(5, semi < 0 ? head.length : semi) || 'image/png';
    var bin = atob(s.slice(comma + 1));
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new File([bytes], name, { type: mime });
  }

  function isBlank(value) {
    return !String(value || '').trim();
  }

  function currentSessionId() {
    var sid = window.sessionId;
    if ((typeof sid === 'string' || typeof sid === 'number') && String(sid) !== '') return String(sid);
    try {
      return window.localStorage.getItem(SESSION_KEY) || '';
    } catch (e) {
      return '';
    }
  }

  function parkImage(dataUrl, tries) {
    var ss = storage('session');
    try {
      ss.setItem(IMAGE_KEY, dataUrl);
    } catch (e) {
      toast('Görüntü çok büyük.');
      return false;
    }
    try {
      ss.setItem(IMAGE_TRIES_KEY, String(tries));
    } catch (e) {
      /* the count only bounds retries */
    }
    return true;
  }

  function upload(c, file, sid) {
    var url = '/api/upload?session=' + encodeURIComponent(sid) + '&name=' + encodeURIComponent(file.name);
    // A server that never answers must not leave the picture pending forever.
    var abort = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = abort ? setTimeout(function () { abort.abort(); }, UPLOAD_TIMEOUT_MS) : 0;
    return fetch(url, { method: 'POST', body: file, credentials: 'include', signal: abort ? abort.signal : undefined })
      .then(function (r) {
        return r.json();
      })
      .catch(function (e) {
        throw abort && abort.signal.aborted ? new Error('zaman aşımı') : e;
      })
      .then(function (j) {
        if (!j || typeof j !== 'object' || j.ok !== true) {
          var err = j && typeof j === 'object' && j.error ? clip(j.error, SERVER_TEXT_MAX) : 'yükleme hatası';
          throw new Error(err);
        }
        var name = j.name != null && j.name !== '' ? clip(j.name, SERVER_TEXT_MAX) : file.name;
        fill(c, (isBlank(c.input.value) ? HINT : '') + '(' + name + ' eklendi) ', false);
        toast('Ekran görüntüsü yüklendi: ' + name);
        return true;
      })
      .catch(function (e) {
        toast('Ekran görüntüsü yüklenemedi: ' + errText(e));
        return false;
      })
      .then(function (done) {
        clearTimeout(timer);
        return done;
      });
  }

  function attach(dataUrl, tries) {
    var now = new Date();
    var name = 'ekran_' + two(now.getHours()) + two(now.getMinutes()) + two(now.getSeconds()) + '.png';
    var file;
    try {
      file = fileFromDataUrl(dataUrl, name);
    } catch (e) {
      toast('Ekran görüntüsü yüklenemedi: ' + errText(e));
      return Promise.resolve(false);
    }
    var c = composer();

    // The home page's own upload flow: it shows its chip and preview.
    var fileInput = byId('file');
    if (fileInput && c && c.kind === 'main') {
      try {
        var dt = new DataTransfer();
        dt.items.add(file);
        fileInput.files = dt.files;
        fileInput.dispatchEvent(new Event('change', { bubbles: true }));
        if (isBlank(c.input.value)) fill(c, HINT, false);
        toast('Ekran görüntüsü sohbete eklendi.');
        return Promise.resolve(true);
      } catch (e) {
        /* fall back to a direct upload */
      }
    }

    var sid = currentSessionId();
    if (isHttp && sid && c) return upload(c, file, sid);

    // No chat page here: park it for the home page.
    if (tries >= MAX_PARKED_LOADS) {
      toast('Sohbet kutusu bulunamadı; ekran görüntüsü eklenemedi.');
      return Promise.resolve(false);
    }
    if (parkImage(String(dataUrl), tries)) goHome(tries > 0);
    return Promise.resolve(false);
  }

  function attachImage(dataUrl) {
    try {
      return attach(dataUrl, 0);
    } catch (e) {
      toast('Ekran görüntüsü yüklenemedi: ' + errText(e));
      return Promise.resolve(false);
    }
  }

  // ---- Quick Ask ----

  function quickSession() {
    var ls;
    try {
      ls = window.localStorage;
      var id = ls.getItem(QUICK_SESSION_KEY);
      if (id) return id;
      id = window.crypto && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : 'q-' + Date.now();
      ls.setItem(QUICK_SESSION_KEY, id);
      return id;
    } catch (e) {
      return 'q-' + Date.now();
    }
  }

  function str(value, fallback) {
    if (value === undefined || value === null) return fallback;
    if (typeof value === 'string') return value;
    if (typeof value === 'object') {
      try {
        return JSON.stringify(value);
      } catch (e) {
        return fallback;
      }
    }
    return String(value);
  }

  // `timeoutMs`: how long the server may take, as the core says (the manifest's value).
  function quickAsk(text, id, timeoutMs) {
    var answered = false;
    function answer(rec) {
      if (answered) return;
      answered = true;
      rec.id = id;
      invoke('quick_reply', { payload: rec }).catch(noop);
    }
    if (!isHttp) {
      // The core answers in its own words.
      answer({ not_connected: true });
      return Promise.resolve();
    }
    var sid = quickSession();
    var ctl = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = null;
    var timeout = new Promise(function (resolve, reject) {
      if (!(timeoutMs > 0)) return;
      timer = setTimeout(function () {
        if (ctl) ctl.abort();
        reject(new Error('zaman aşımı'));
      }, timeoutMs);
    });
    var request = fetch('/api/chat', {
      method: 'POST',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ session_id: sid, message: text == null ? '' : String(text), ui: '1' }),
      signal: ctl ? ctl.signal : undefined
    }).then(function (r) {
      if (r.status === 401) {
        answer({ error: LOGIN_NEEDED, login: true });
        invoke('show_main').catch(noop);
        return;
      }
      return r.json().then(function (j) {
        if (!j || typeof j !== 'object') j = {};
        answer({
          reply: str(j.reply, ''),
          phase: str(j.phase, 'chat'),
          project: str(j.project, null),
          task: str(j.task_id, null),
          session: sid
        });
      });
    });
    return Promise.race([request, timeout])
      .catch(function (e) {
        answer({ error: 'Bağlantı hatası: ' + errText(e) });
      })
      .then(function () {
        clearTimeout(timer);
      });
  }

  // ---- notifications and badge ----

  function notifier() {
    var s = shell();
    var n = s && s.notification;
    return n && typeof n.sendNotification === 'function' ? n : null;
  }

  function checkPermission() {
    try {
      var n = shell() && shell().notification;
      if (!n || typeof n.isPermissionGranted !== 'function') return Promise.resolve(false);
      return Promise.resolve(n.isPermissionGranted())
        .then(function (granted) {
          if (granted) return true;
          return Promise.resolve(n.requestPermission()).then(function (p) {
            return p === 'granted';
          });
        })
        .catch(function () {
          return false;
        });
    } catch (e) {
      return Promise.resolve(false);
    }
  }

  function pushBadge() {
    var count = unread > 0 ? unread : 0;
    if (count === lastBadge) return;
    lastBadge = count;
    invoke('set_badge', { count: count > 0 ? count : null }).catch(noop);
  }

  function resetUnread() {
    unread = 0;
    pushBadge();
  }

  function announce(item) {
    var n = notifier();
    if (settings.notifications !== true || !n) return;
    try {
      var project = item.project == null ? '' : String(item.project);
      var title = project ? 'Tivli · ' + clip(project, 200) : 'Tivli';
      var body = item.text == null ? '' : clip(String(item.text), NOTE_BODY_MAX);
      Promise.resolve(n.sendNotification({ title: title, body: body })).catch(noop);
    } catch (e) {
      /* one bad notification must not stop the others */
    }
  }

  function poll() {
    if (!isHttp) return Promise.resolve();
    // One poll at a time, each bounded: hanging polls would use up the browser's connections to
    // the server and starve the page's own requests.
    if (polling) return Promise.resolve();
    polling = true;
    var abort = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = abort ? setTimeout(function () { abort.abort(); }, POLL_TIMEOUT_MS) : 0;
    return fetch('/api/notifications', { credentials: 'include', cache: 'no-store', signal: abort ? abort.signal : undefined })
      .then(function (r) {
        if (r.status < 200 || r.status > 299) {
          if (!primed) logEvent('bildirim yoklama HTTP ' + r.status);
          primed = true;
          return;
        }
        return r.json().then(function (j) {
          var items = j && typeof j === 'object' && Array.isArray(j.items) ? j.items : [];
          if (!primed) logEvent('bildirim yoklama ok: ' + items.length + ' öğe');
          var list = items.slice().reverse();
          var focused = document.hasFocus() && document.visibilityState === 'visible';
          for (var i = 0; i < list.length; i++) {
            var item = list[i];
            if (!item || typeof item !== 'object' || !item.id) continue;
            var key = typeof item.id + ':' + String(item.id);
            if (seen.has(key)) continue;
            seen.set(key, 1);
            if (!primed) continue;
            if (!focused) unread += 1;
            announce(item);
          }
          primed = true;
          pushBadge();
        });
      })
      .catch(noop)
      .then(function () {
        clearTimeout(timer);
        polling = false;
      });
  }

  function startPolling() {
    checkPermission();
    poll();
    setInterval(poll, POLL_MS);
  }

  // ---- page start ----

  function onReady() {
    try {
      var ss = storage('session');
      var parked = ss.getItem(PREFILL_KEY);
      if (parked !== null) {
        ss.removeItem(PREFILL_KEY);
        var rec = JSON.parse(parked);
        setTimeout(function () {
          try {
            deliverPrefill(rec);
          } catch (e) {
            /* the page changed under us: drop it */
          }
        }, 400);
      }
      var image = ss.getItem(IMAGE_KEY);
      if (image !== null) {
        var tries = Number(ss.getItem(IMAGE_TRIES_KEY)) || 0;
        ss.removeItem(IMAGE_KEY);
        ss.removeItem(IMAGE_TRIES_KEY);
        setTimeout(function () {
          try {
            attach(image, tries + 1);
          } catch (e) {
            /* same */
          }
        }, 600);
      }
    } catch (e) {
      /* a broken parked prefill: what is left waits for the next load */
    }
    if (!isHttp) return;
    var c = composer();
    logEvent('köprü hazır ' + location.pathname + ' composer=' + (c ? c.kind : 'yok'));
    invoke('get_settings')
      .then(function (s) {
        if (s && typeof s === 'object') settings = s;
      })
      .catch(function (e) {
        logEvent('get_settings hata ' + errText(e));
      });
    startPolling();
  }

  window.addEventListener(
    'keydown',
    function (e) {
      if ((e.metaKey || e.ctrlKey) && e.key === ',') {
        e.preventDefault();
        invoke('open_settings').catch(noop);
      }
    },
    true
  );
  window.addEventListener('focus', resetUnread);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') resetUnread();
  });

  var api = Object.freeze({
    prefill: prefill,
    attachImage: attachImage,
    toast: toast,
    quickAsk: quickAsk,
    openSettings: function () {
      return invoke('open_settings');
    },
    screenshot: function () {
      return invoke('screenshot_to_chat');
    },
    quick: function () {
      return invoke('open_quick');
    }
  });
  // Fixed for the life of the document: a page cannot swap in its own object.
  try {
    Object.defineProperty(window, '__tivliDesktop', {
      value: api,
      writable: false,
      configurable: false,
      enumerable: false
    });
  } catch (e) {
    return; // something else holds the name: stay out of its way
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', onReady);
  else onReady();
})();
