#include "update/http.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "glib/gobject_ptr.h"

namespace tivli::update {
namespace {

constexpr std::size_t kMaxManifest = 1 << 20;  // a manifest is a few hundred bytes
constexpr int kMaxRedirects = 5;
constexpr gsize kChunk = 64 * 1024;

constexpr const char* kAbortedText = "güncelleme isteği uygulama kapanırken durduruldu";

std::atomic<bool> g_aborted{false};

// The requests in flight, each with a cancellable that abort_transfers() cancels: a blocked
// connect, name lookup or read then returns at once.
std::mutex g_inflight_mu;
std::set<GCancellable*> g_inflight;

bool starts_with_ci(const std::string& s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

// One request's cancellation: by the quit, by a connection that takes too long, and for the
// manifest by its overall time limit.
class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  Transfer() : cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
  ~Transfer() {
    if (watchdog_.joinable()) {
      {
        std::lock_guard lock(mu_);
        done_ = true;
      }
      cv_.notify_all();
      watchdog_.join();
    }
    {
      std::lock_guard lock(g_inflight_mu);
      g_inflight.erase(cancel_.get());
    }
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // False once the application is quitting: nothing reaches the network after that.
  bool start() {
    std::lock_guard lock(g_inflight_mu);
    if (g_aborted) return false;
    g_inflight.insert(cancel_.get());
    return true;
  }
  // Cancels the request when a connection is not made within `connect_s` of each request sent
  // (see connecting) or, with `total_s`, when the whole transfer has not ended within it.
  void limit(long connect_s, std::optional<long> total_s) {
    connect_s_ = std::chrono::seconds(connect_s);
    if (total_s) total_deadline_ = Clock::now() + std::chrono::seconds(*total_s);
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mu_);
      while (!done_) {
        const auto deadline = std::min(total_deadline_, connect_deadline_);
        if (Clock::now() >= deadline) {
          timed_out_ = true;
          g_cancellable_cancel(cancel_.get());
          return;
        }
        cv_.wait_until(lock, deadline);
      }
    });
  }
  // A request is on its way: its connection (with TLS) must be made in time.
  void connecting() {
    std::lock_guard lock(mu_);
    connect_deadline_ = Clock::now() + connect_s_;
    cv_.notify_all();
  }
  // The request went out: the connection is made.
  void connected() {
    std::lock_guard lock(mu_);
    connect_deadline_ = Clock::time_point::max();
    cv_.notify_all();
  }
  GCancellable* cancellable() const { return cancel_.get(); }
  bool timed_out() const { return timed_out_; }

 private:
  GObjectPtr<GCancellable> cancel_;
  std::thread watchdog_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::chrono::seconds connect_s_{0};
  Clock::time_point connect_deadline_ = Clock::time_point::max();
  Clock::time_point total_deadline_ = Clock::time_point::max();
  std::atomic<bool> timed_out_{false};
};

// A session of its own for each request, made in the calling thread: requests run on worker
// threads, and a session's settings belong to the thread that made it. Its I/O waits at most
// `io_timeout_s` for the server between two reads.
class Session {
 public:
  Session(const HttpOptions& opts, long io_timeout_s) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    session_ = GObjectPtr<SoupSession>::adopt(soup_session_new_with_options(
        "user-agent", opts.user_agent.c_str(), "timeout", static_cast<guint>(io_timeout_s), nullptr));
  }
  ~Session() {
    soup_session_abort(session_.get());
    session_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  SoupSession* get() const { return session_.get(); }

 private:
  GMainContext* context_;
  GObjectPtr<SoupSession> session_;
};

struct Reply {
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
  unsigned status = 0;
};

struct Failure {
  GErrorPtr error;   // set for network failures
  std::string text;  // set for failures this code words itself
};

bool is_followed_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// GET with redirects followed here, so that none leaves https (not even in tests) and at most
// five are taken.
std::variant<Reply, Failure> send(const Session& session, Transfer& transfer, std::string url, const char* accept) {
  for (int hop = 0;; ++hop) {
    auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    if (!message) return Failure{nullptr, "güncelleme sunucusuna ulaşılamadı (adres okunamadı: " + url + ")"};
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", accept);
    // Written headers mean the connection, TLS included, is made.
    g_signal_connect(message.get(), "wrote-headers",
                     G_CALLBACK(+[](SoupMessage*, gpointer t) { static_cast<Transfer*>(t)->connected(); }), &transfer);
    transfer.connecting();
    GError* err = nullptr;
    auto body =
        GObjectPtr<GInputStream>::adopt(soup_session_send(session.get(), message.get(), transfer.cancellable(), &err));
    if (!body) return Failure{GErrorPtr(err), {}};
    const unsigned status = soup_message_get_status(message.get());
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
    if (!is_followed_redirect(status) || !location) return Reply{std::move(message), std::move(body), status};
    if (hop == kMaxRedirects) return Failure{nullptr, "güncelleme sunucusuna ulaşılamadı (çok fazla yönlendirme)"};
    GUri* next = g_uri_parse_relative(soup_message_get_uri(message.get()), location,
                                      static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!next) return Failure{nullptr, "güncelleme sunucusuna ulaşılamadı (yönlendirme adresi okunamadı)"};
    char* text = g_uri_to_string(next);
    url = text;
    g_free(text);
    const bool https = g_ascii_strcasecmp(g_uri_get_scheme(next), "https") == 0;
    g_uri_unref(next);
    if (!https)
      return Failure{nullptr,
                     "güncelleme adresi https değil ya da https olmayan bir adrese yönlendiriyor (" + url + ")"};
  }
}

std::string detail(const Failure& f, const Transfer& transfer) {
  if (transfer.timed_out()) return "süre sınırı aşıldı";
  return f.error ? f.error->message : "bilinmeyen hata";
}

std::string network_error(const Failure& f, const Transfer& transfer) {
  if (!f.text.empty()) return f.text;
  const std::string why = detail(f, transfer);
  if (transfer.timed_out() || g_error_matches(f.error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return "güncelleme sunucusu zamanında yanıt vermedi (" + why + ")";
  if (g_aborted && g_error_matches(f.error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return kAbortedText;
  return "güncelleme sunucusuna ulaşılamadı (" + why + ")";
}

// Reads the body to its end, each piece to `take`, which answers a text to stop with.
std::optional<Failure> read_body(GInputStream* body, const Transfer& transfer,
                                 const std::function<std::optional<std::string>(const char*, std::size_t)>& take) {
  std::vector<char> buf(kChunk);
  for (;;) {
    GError* err = nullptr;
    const gssize n = g_input_stream_read(body, buf.data(), buf.size(), transfer.cancellable(), &err);
    if (n < 0) return Failure{GErrorPtr(err), {}};
    if (n == 0) return std::nullopt;
    if (auto stop = take(buf.data(), static_cast<std::size_t>(n))) return Failure{nullptr, std::move(*stop)};
  }
}

}  // namespace

void abort_transfers() {
  std::lock_guard lock(g_inflight_mu);
  g_aborted = true;
  for (GCancellable* c : g_inflight) g_cancellable_cancel(c);
}

bool transfers_aborted() { return g_aborted.load(); }

Result<void> check_scheme(const std::string& url, const HttpOptions& opts) {
  if (starts_with_ci(url, "https://")) return {};
  if (opts.allow_insecure_http_for_tests && starts_with_ci(url, "http://")) return {};
  return fail("güncelleme adresi https değil: " + url);
}

Result<ManifestResponse> fetch_manifest(const std::string& url, const HttpOptions& opts) {
  if (auto s = check_scheme(url, opts); !s) return s.failure();
  Transfer transfer;
  if (!transfer.start()) return fail(kAbortedText);
  transfer.limit(opts.connect_timeout_s, opts.manifest_timeout_s);
  Session session(opts, opts.manifest_timeout_s);
  auto sent = send(session, transfer, url, "application/json");
  if (auto* f = std::get_if<Failure>(&sent)) return fail(network_error(*f, transfer));
  auto& reply = std::get<Reply>(sent);
  ManifestResponse resp;
  resp.status = static_cast<long>(reply.status);
  const auto read =
      read_body(reply.body.get(), transfer, [&](const char* data, std::size_t n) -> std::optional<std::string> {
        if (resp.body.size() + n > kMaxManifest) return "güncelleme bildirimi çok büyük";
        resp.body.append(data, n);
        return std::nullopt;
      });
  if (read) return fail(network_error(*read, transfer));
  return resp;
}

Result<void> download_file(const std::string& url, const std::filesystem::path& dest, const HttpOptions& opts) {
  if (auto s = check_scheme(url, opts); !s) return s;
  Transfer transfer;
  if (!transfer.start()) return fail(kAbortedText);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(dest.c_str(), "wbx"), &std::fclose);
  if (!f) return fail("güncelleme dosyası için geçici dosya açılamadı");
  // No overall limit: a large archive on a slow line is fine as long as it moves.
  transfer.limit(opts.connect_timeout_s, std::nullopt);
  Session session(opts, opts.stall_timeout_s);
  // A download that stops moving has words of its own.
  const auto failed = [&transfer](const Failure& failure) -> Result<void> {
    const bool stalled =
        failure.text.empty() &&
        (transfer.timed_out() || g_error_matches(failure.error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
    if (stalled) return fail("güncelleme dosyasının indirilmesi durdu (" + detail(failure, transfer) + ")");
    return fail(network_error(failure, transfer));
  };
  auto sent = send(session, transfer, url, "application/octet-stream");
  if (auto* failure = std::get_if<Failure>(&sent)) return failed(*failure);
  auto& reply = std::get<Reply>(sent);
  if (reply.status >= 400)
    return fail("güncelleme dosyası indirilemedi: sunucu " + std::to_string(reply.status) + " durumuyla yanıt verdi");
  const goffset announced =
      soup_message_headers_get_content_length(soup_message_get_response_headers(reply.message.get()));
  if (announced > opts.max_archive_bytes) return fail("güncelleme dosyası çok büyük");
  // Counted as it comes: without a length nothing else would stop it.
  std::int64_t written = 0;
  const auto read =
      read_body(reply.body.get(), transfer, [&](const char* data, std::size_t n) -> std::optional<std::string> {
        if (static_cast<std::int64_t>(n) > opts.max_archive_bytes - written) return "güncelleme dosyası çok büyük";
        if (std::fwrite(data, 1, n, f.get()) != n) return "güncelleme dosyası diske yazılamadı";
        written += static_cast<std::int64_t>(n);
        return std::nullopt;
      });
  if (read) return failed(*read);
  if (std::fflush(f.get()) != 0) return fail("güncelleme dosyası diske yazılamadı");
  return {};
}

}  // namespace tivli::update
