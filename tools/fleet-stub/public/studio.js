// Studio page. Its globals `sessionId` and `send` are part of what the
// desktop bridge looks for, so this is a classic script, not a module.
// ?session=ID picks the session; ?session= (empty) leaves it unset; ?ci2=1 shows the quick line.
var sessionId = (function () {
  var q = new URLSearchParams(location.search);
  return q.has('session') ? q.get('session') : 'studio-demo';
})();

function send(text) {
  var out = document.getElementById('out');
  var t = String(text == null ? '' : text).trim();
  if (!t) return;
  var mine = document.createElement('div');
  mine.className = 'msg user';
  mine.textContent = t;
  out.appendChild(mine);
  document.getElementById('ci').value = '';
  document.getElementById('ci2').value = '';
  fetch('/api/chat', {
    method: 'POST',
    credentials: 'include',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ session_id: sessionId || 'studio-demo', message: t, ui: '1' })
  }).then(function (r) {
    if (r.status === 401) throw new Error('giriş gerekli');
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return r.json();
  }).then(function (j) {
    var m = document.createElement('div');
    m.className = 'msg fleet';
    m.innerHTML = window.stubMarkdown(j.reply || '…');
    out.appendChild(m);
  }).catch(function (e) {
    var m = document.createElement('div');
    m.className = 'msg error';
    m.textContent = 'Gönderilemedi: ' + (e && e.message ? e.message : e);
    out.appendChild(m);
  });
}

(function () {
  var ci = document.getElementById('ci');
  var ci2 = document.getElementById('ci2');
  document.getElementById('sessionLabel').textContent = sessionId ? 'oturum ' + sessionId : 'oturum yok';
  if (new URLSearchParams(location.search).get('ci2') === '1') ci2.style.display = '';
  function active() { return ci2.offsetParent ? ci2 : ci; }
  document.getElementById('send').addEventListener('click', function () { send(active().value); });
  document.getElementById('toggle').addEventListener('click', function () {
    ci2.style.display = ci2.style.display === 'none' ? '' : 'none';
    active().focus();
  });
  [ci, ci2].forEach(function (f) {
    f.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !ev.shiftKey) {
        ev.preventDefault();
        send(f.value);
      }
    });
  });
})();
