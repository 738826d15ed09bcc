// Connection splash: find a fleet server that answers and hand the window to it.
import { DEFAULT_SERVER_URL, LOCAL_SERVER_URL, invoke, onReady } from '../src/shell.js';

const SERVER_TIMEOUT_MS = 6000;
const LOCAL_TIMEOUT_MS = 2500;

const $ = (id) => document.getElementById(id);

/** Resolves true when anything answers at the address; never rejects. */
async function probe(address, timeoutMs = SERVER_TIMEOUT_MS) {
  const target = address.endsWith('/') ? address + 'api/health' : address;
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), timeoutMs);
  try {
    await fetch(target, { mode: 'no-cors', cache: 'no-store', signal: ctrl.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// Only http(s) addresses are probed and opened: a hand-edited settings file
// could name any scheme, and the splash must never navigate to e.g. a
// javascript: or data: address. For anything else the address itself stands
// in for the host.
function describe(address) {
  try {
    const url = new URL(address);
    if (url.protocol === 'http:' || url.protocol === 'https:') return { host: url.host, web: true };
  } catch {
    // not an absolute URL
  }
  return { host: address, web: false };
}

async function readSettings() {
  try {
    const s = await invoke('get_settings');
    return {
      server_url: typeof s?.server_url === 'string' ? s.server_url : DEFAULT_SERVER_URL,
      fallback_local: typeof s?.fallback_local === 'boolean' ? s.fallback_local : true,
    };
  } catch {
    return { server_url: DEFAULT_SERVER_URL, fallback_local: true };
  }
}

async function connect() {
  const settings = await readSettings();
  const server = settings.server_url || DEFAULT_SERVER_URL;
  const { host, web } = describe(server);

  $('status').textContent = 'Bağlanıyor… (' + host + ')';
  // The address tells the shell whether the failure panel shows (launch links stop waiting).
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);
  $('fail').hidden = true;
  $('spinner').hidden = false;

  if (web && (await probe(server, SERVER_TIMEOUT_MS))) {
    window.location.replace(server);
    return;
  }
  if (settings.fallback_local && server !== LOCAL_SERVER_URL && (await probe(LOCAL_SERVER_URL, LOCAL_TIMEOUT_MS))) {
    $('status').textContent = 'Bulut erişilemedi — yerel sunucuya geçiliyor…';
    window.location.replace(LOCAL_SERVER_URL);
    return;
  }
  $('spinner').hidden = true;
  $('status').textContent = '';
  $('failMsg').textContent = 'Sunucuya ulaşılamadı: ' + host;
  $('fail').hidden = false;
  history.replaceState(null, '', '#unreachable');
}

function openSettings() {
  invoke('open_settings').catch(() => {});
}

onReady(() => {
  $('retry').addEventListener('click', () => {
    connect();
  });
  $('settings').addEventListener('click', openSettings);
  $('gear').addEventListener('click', openSettings);
  document.addEventListener('keydown', (e) => {
    if ((e.metaKey || e.ctrlKey) && e.key === ',') {
      e.preventDefault();
      openSettings();
    }
  });
  connect();
});
