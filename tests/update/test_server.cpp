/*
 * Answers HTTP requests on a loopback port from a thread of its own, so that a test can set canned
 * answers and afterwards read what was asked. The TestServer constructor binds, listens and starts
 * the thread; serve() waits for a connection or the stop byte and hands each connection to
 * handle(), which reads one request head, records it, looks up the answer and writes it. routes_
 * and requests_ are shared by the test's thread and the serving one, and mu_ guards both.
 * Connections are served one after the other, so a stalled answer also holds up the next
 * connection and the destructor.
 */
#include "update/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tivli::update::testing {
namespace {

int bind_loopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0 here, so the kernel picks a free one, and getsockname below reads back which.
  // The caller owns the returned descriptor.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Result<void>";
  }
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung up
// into an error return instead of a SIGPIPE that would kill the test process.
void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

int unused_port() {
  int port = 0;
  int fd = bind_loopback(&port);
  ::close(fd);  // nothing listens there now
  return port;
}

SilentListener::SilentListener() {
  fd_ = bind_loopback(&port_);
  if (::listen(fd_, 16) != 0) throw std::runtime_error("listen");
}

SilentListener::~SilentListener() { ::close(fd_); }

TestServer::TestServer() {
  listen_fd_ = bind_loopback(&port_);
  if (::listen(listen_fd_, 16) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("listen");
  thread_ = std::thread([this] { serve(); });
}

// The byte wakes poll in serve(). The join has to come before the closes, because the thread uses
// these descriptors until it returns.
TestServer::~TestServer() {
  (void)!::write(stop_pipe_[1], "x", 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void TestServer::route(const std::string& path, Response response) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(response);
}

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<TestServer::Request> TestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void TestServer::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void TestServer::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listening socket, so a stop wins over connections still queued.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        handle(fd);
        ::close(fd);
      }
    }
  }
}

void TestServer::handle(int fd) {
  std::string in;
  char buf[4096];
  while (in.find("\r\n\r\n") == std::string::npos && in.size() < 65536) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
  }
  Request req;
  size_t line_end = in.find("\r\n");
  std::string first = in.substr(0, line_end);
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end + 2;
  while (true) {
    size_t end = in.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string h = in.substr(pos, end - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string name = h.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      size_t v = h.find_first_not_of(' ', colon + 1);
      req.headers[name] = v == std::string::npos ? "" : h.substr(v);
    }
    pos = end + 2;
  }
  Response resp{404, "not found", {}};
  {
    std::lock_guard lock(mu_);
    // Recorded before the answer is written, so a client that has its answer finds its request in
    // requests(). The answer is copied, so no lock is held during a stall.
    requests_.push_back(req);
    if (auto it = routes_.find(req.path); it != routes_.end()) resp = it->second;
  }
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
  for (auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
  if (resp.status != 204 && resp.send_length) out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  std::string body = resp.status != 204 && req.method != "HEAD" ? resp.body : "";
  // With a stall nothing of the body goes out with the headers; the whole of it follows the pause.
  size_t half = resp.stall_ms > 0 ? 0 : body.size();
  write_all(fd, out + body.substr(0, half));
  if (resp.stall_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(resp.stall_ms));
    write_all(fd, body.substr(half));
  }
}

}  // namespace tivli::update::testing
