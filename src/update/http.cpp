/*
 * Fetches the update manifest into memory and the archive into a file, both over libcurl with a
 * size cap and with text errors. Each request checks the address scheme, builds an Easy handle,
 * applies the common options plus its own, and goes through perform(), which drives a private
 * multi handle so that another thread can interrupt it. g_aborted and g_inflight, guarded by one
 * mutex, connect perform() with abort_transfers(). The abort is final: nothing here clears the
 * flag, so later requests fail as well.
 */
#include "update/http.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace tivli::update {
namespace {

constexpr std::size_t kMaxManifest = 1 << 20;  // a manifest is a few hundred bytes

std::atomic<bool> g_aborted{false};

// The transfers in flight, each in a multi handle of its own that abort_transfers() wakes: a
// progress callback alone would notice the quit only about once a second while a connection
// or a name lookup stalls.
std::mutex g_inflight_mu;
std::set<CURLM*> g_inflight;

void curl_ready() {
  // Global initialisation has to finish before a handle is created; call_once makes workers that
  // arrive together wait for the first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
  // Null when curl_easy_init fails. The destructor accepts that, but callers must test it before
  // setting options.
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Easy() {
    curl_ready();
    h = curl_easy_init();
  }
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
  // A copy would free both pointers twice, and curl would keep writing to the first object's
  // errbuf.
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
};

bool starts_with_ci(const std::string& s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

void setup_common(Easy& e, const std::string& url, const char* accept, const HttpOptions& opts) {
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.errbuf);
  curl_easy_setopt(e.h, CURLOPT_USERAGENT, opts.user_agent.c_str());
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, opts.connect_timeout_s);
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, opts.allow_insecure_http_for_tests ? "http,https" : "https");
  // A redirect never leaves https, not even in tests.
  curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e.h, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can decode
  // A quit does not wait for a name lookup that cannot be interrupted (see perform).
  curl_easy_setopt(e.h, CURLOPT_QUICK_EXIT, 1L);
  // curl keeps the pointer and does not copy the list, so Easy owns it until the transfer is over.
  e.headers = curl_slist_append(e.headers, accept);
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
}

constexpr const char* kAbortedText = "güncelleme isteği uygulama kapanırken durduruldu";

// curl_easy_perform, but ended at once by abort_transfers(), and never started after it.
CURLcode perform(Easy& e) {
  CURLM* m = curl_multi_init();
  if (!m) return CURLE_OUT_OF_MEMORY;
  {
    std::lock_guard lock(g_inflight_mu);
    // Flag and set are handled under the lock that abort_transfers() takes: a transfer either sees
    // the flag here or is already in the set to be woken. Without the shared lock it could slip
    // between the two.
    if (g_aborted) {
      curl_multi_cleanup(m);
      return CURLE_ABORTED_BY_CALLBACK;
    }
    g_inflight.insert(m);
  }
  CURLcode rc = CURLE_OK;
  if (curl_multi_add_handle(m, e.h) != CURLM_OK) rc = CURLE_FAILED_INIT;
  int running = rc == CURLE_OK ? 1 : 0;
  while (running) {
    if (g_aborted) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    // 1000 ms is only the upper bound. Socket activity or a wakeup ends the wait sooner, and a
    // wakeup sent just before the poll still makes it return at once, so the flag is read again
    // promptly.
    if (running && curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  if (!running && rc == CURLE_OK) {
    int left = 0;
    // Stands unless a DONE message for this handle supplies the transfer's real result.
    rc = CURLE_GOT_NOTHING;
    while (CURLMsg* msg = curl_multi_info_read(m, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e.h) rc = msg->data.result;
  }
  {
    // The handle leaves the set before it is destroyed, so abort_transfers() never wakes a freed
    // one.
    std::lock_guard lock(g_inflight_mu);
    g_inflight.erase(m);
  }
  curl_multi_remove_handle(m, e.h);
  curl_multi_cleanup(m);
  return rc;
}

std::string network_error(CURLcode rc, const Easy& e) {
  // curl does not fill the buffer for every error; the generic text for the code then stands in.
  std::string detail = e.errbuf[0] ? e.errbuf : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_ABORTED_BY_CALLBACK: return kAbortedText;
    case CURLE_OPERATION_TIMEDOUT: return "güncelleme sunucusu zamanında yanıt vermedi (" + detail + ")";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "güncelleme adresi https değil ya da https olmayan bir adrese yönlendiriyor (" + detail + ")";
    default: return "güncelleme sunucusuna ulaşılamadı (" + detail + ")";
  }
}

size_t append_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t len = size * n;
  // The cap is 1048576 bytes: with 1040000 held, a chunk of 16384 would reach 1056384 and is
  // refused whole.
  if (body->size() + len > kMaxManifest) return 0;  // aborts the transfer
  body->append(data, len);
  return len;
}

struct Sink {
  FILE* file;
  std::int64_t limit;
  std::int64_t written = 0;
  bool too_big = false;
};

// Counts what is written: without a Content-Length curl cannot apply its own limit.
size_t write_file(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  // Compares with the room left: at a limit of 2147483648 with 2147480000 written, 3648 bytes
  // remain and a chunk of 16384 is refused. The flag tells this apart from a short fwrite, which
  // curl also reports as a write error.
  if (static_cast<std::int64_t>(len) > sink->limit - sink->written) {
    sink->too_big = true;
    return 0;  // aborts the transfer
  }
  size_t done = std::fwrite(data, 1, len, sink->file);
  sink->written += static_cast<std::int64_t>(done);
  return done;
}

}  // namespace

void abort_transfers() {
  std::lock_guard lock(g_inflight_mu);
  g_aborted = true;
  for (CURLM* m : g_inflight) curl_multi_wakeup(m);
}

bool transfers_aborted() { return g_aborted.load(); }

Result<void> check_scheme(const std::string& url, const HttpOptions& opts) {
  if (starts_with_ci(url, "https://")) return {};
  if (opts.allow_insecure_http_for_tests && starts_with_ci(url, "http://")) return {};
  return fail("güncelleme adresi https değil: " + url);
}

Result<ManifestResponse> fetch_manifest(const std::string& url, const HttpOptions& opts) {
  if (auto s = check_scheme(url, opts); !s) return s.failure();
  Easy e;
  if (!e.h) return fail("güncelleme isteği hazırlanamadı");
  setup_common(e, url, "Accept: application/json", opts);
  ManifestResponse resp;
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT, opts.manifest_timeout_s);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &resp.body);
  CURLcode rc = perform(e);
  // Here the write error stems from append_body refusing a chunk, hence the text about size.
  if (rc == CURLE_WRITE_ERROR) return fail("güncelleme bildirimi çok büyük");
  if (rc != CURLE_OK) return fail(network_error(rc, e));
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

Result<void> download_file(const std::string& url, const std::filesystem::path& dest, const HttpOptions& opts) {
  if (auto s = check_scheme(url, opts); !s) return s;
  Easy e;
  if (!e.h) return fail("güncelleme isteği hazırlanamadı");
  // The "x" mode makes the open fail when `dest` already exists, so the caller has to pass an
  // unused path.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(dest.c_str(), "wbx"), &std::fclose);
  if (!f) return fail("güncelleme dosyası için geçici dosya açılamadı");
  setup_common(e, url, "Accept: application/octet-stream", opts);
  curl_easy_setopt(e.h, CURLOPT_FAILONERROR, 1L);
  // No overall limit: a large archive on a slow line is fine as long as it moves.
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, opts.stall_timeout_s);
  curl_easy_setopt(e.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opts.max_archive_bytes));
  Sink sink{f.get(), opts.max_archive_bytes};
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &write_file);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = perform(e);
  // Both size limits, curl's own and the one in write_file, end in the same code and message this
  // way.
  if (sink.too_big) rc = CURLE_FILESIZE_EXCEEDED;
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    return fail("güncelleme dosyası indirilemedi: sunucu " + std::to_string(status) + " durumuyla yanıt verdi");
  }
  if (rc == CURLE_WRITE_ERROR) return fail("güncelleme dosyası diske yazılamadı");
  if (rc == CURLE_FILESIZE_EXCEEDED) return fail("güncelleme dosyası çok büyük");
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return fail("güncelleme dosyasının indirilmesi durdu (" + std::string(e.errbuf) + ")");
  if (rc != CURLE_OK) return fail(network_error(rc, e));
  // fwrite may leave data in the buffer, so a full disk can first show up here; the fclose in the
  // deleter has its result ignored.
  if (std::fflush(f.get()) != 0) return fail("güncelleme dosyası diske yazılamadı");
  return {};
}

}  // namespace tivli::update
