// Home chat page: one session (localStorage "spec_session"), its own upload
// flow for the file input, and the chat API.
(function () {
  'use strict';
  var KEY = 'spec_session';
  var SESSION_RE = /^[A-Za-z0-9._-]{4,128}$/;
  var $ = function (id) { return document.getElementById(id); };
  var log = $('log');
  var form = $('form');
  var input = $('input');
  var fileInput = $('file');
  var chips = $('chips');
  var attachments = []; // {name, state: 'busy'|'ok'|'err', chip}

  function newSessionId() {
    var r = (window.crypto && crypto.getRandomValues) ? Array.prototype.map.call(crypto.getRandomValues(new Uint8Array(6)), function (b) {
      return ('0' + b.toString(16)).slice(-2);
    }).join('') : String(Date.now());
    return 's-' + r;
  }

  function loadSession() {
    var s = null;
    try { s = localStorage.getItem(KEY); } catch (e) { /* storage off: session lives in memory */ }
    if (!s || !SESSION_RE.test(s)) {
      s = newSessionId();
      try { localStorage.setItem(KEY, s); } catch (e) { /* same */ }
    }
    return s;
  }

  var session = loadSession();
  $('sessionLabel').textContent = 'oturum ' + session;

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }

  function scroll() { window.scrollTo(0, document.body.scrollHeight); }

  function addUser(text, files) {
    var empty = $('empty');
    if (empty) empty.remove();
    var m = el('div', 'msg user', text);
    if (files.length) m.appendChild(el('span', 'meta', 'Ekler: ' + files.join(', ')));
    log.appendChild(m);
    scroll();
  }

  function addFleet(turn) {
    var empty = $('empty');
    if (empty) empty.remove();
    var m = el('div', 'msg fleet');
    m.innerHTML = window.stubMarkdown(turn.reply || '…');
    if (turn.phase && turn.phase !== 'chat') {
      var meta = el('span', 'meta');
      meta.appendChild(el('span', 'tag', turn.phase === 'building' ? 'Filo üretimde' : turn.phase));
      if (turn.project) meta.appendChild(document.createTextNode(' ' + turn.project));
      if (turn.task_id) meta.appendChild(document.createTextNode(' · ' + turn.task_id));
      m.appendChild(meta);
    }
    log.appendChild(m);
    scroll();
    return m;
  }

  function addError(text, link) {
    var m = el('div', 'msg error', text);
    if (link) {
      m.appendChild(document.createTextNode(' '));
      var a = el('a', null, link.text);
      a.href = link.href;
      m.appendChild(a);
    }
    log.appendChild(m);
    scroll();
  }

  function upload(file) {
    var a = { name: file.name, state: 'busy', chip: el('div', 'chip') };
    if (/^image\//.test(file.type)) {
      var img = el('img');
      img.alt = '';
      img.src = URL.createObjectURL(file);
      a.chip.appendChild(img);
    }
    a.chip.appendChild(el('span', null, file.name));
    var state = el('span', 'state', 'yükleniyor…');
    a.chip.appendChild(state);
    chips.appendChild(a.chip);
    attachments.push(a);
    var url = '/api/upload?session=' + encodeURIComponent(session) + '&name=' + encodeURIComponent(file.name);
    fetch(url, { method: 'POST', body: file, credentials: 'include' })
      .then(function (r) { return r.json(); })
      .then(function (j) {
        if (!j || j.ok !== true) throw new Error((j && j.error) || 'yükleme hatası');
        a.name = j.name || file.name;
        a.state = 'ok';
        a.chip.className = 'chip ok';
        state.textContent = 'eklendi';
      })
      .catch(function (e) {
        a.state = 'err';
        a.chip.className = 'chip err';
        state.textContent = 'yüklenemedi: ' + (e && e.message ? e.message : e);
      });
  }

  fileInput.addEventListener('change', function () {
    var list = Array.prototype.slice.call(fileInput.files || []);
    list.forEach(upload);
    fileInput.value = '';
  });

  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var text = input.value.trim();
    var sent = attachments.filter(function (a) { return a.state === 'ok'; });
    if (!text && !sent.length) return;
    var names = sent.map(function (a) { return a.name; });
    attachments = attachments.filter(function (a) {
      if (a.state === 'busy') return true;
      a.chip.remove();
      return false;
    });
    addUser(text, names);
    input.value = '';
    var pending = addFleet({ reply: 'yazıyor…' });
    fetch('/api/chat', {
      method: 'POST',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ session_id: session, message: text, ui: '1' })
    }).then(function (r) {
      pending.remove();
      if (r.status === 401) return addError('Giriş gerekli.', { text: 'Giriş yap', href: '/login?next=/' });
      if (!r.ok) return addError('Sunucu hatası: HTTP ' + r.status);
      return r.json().then(addFleet);
    }).catch(function (e) {
      pending.remove();
      addError('Bağlantı hatası: ' + (e && e.message ? e.message : e));
    });
  });

  $('newChat').addEventListener('click', function (ev) {
    ev.preventDefault();
    session = newSessionId();
    try { localStorage.setItem(KEY, session); } catch (e) { /* memory only */ }
    location.reload();
  });

  fetch('/api/history?session=' + encodeURIComponent(session), { credentials: 'include' })
    .then(function (r) { return r.ok ? r.json() : { turns: [] }; })
    .then(function (j) {
      (Array.isArray(j.turns) ? j.turns : []).forEach(function (t) {
        if (t.role === 'user') addUser(t.text, (t.attachments || []).map(function (a) { return a.name; }));
        else addFleet(t);
      });
    })
    .catch(function () { /* an empty log is fine */ });

  input.focus();
})();
