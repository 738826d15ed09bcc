#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater tests: canned answers by
// path, one connection at a time, and a record of what it received.
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tivli::update::testing {

class TestServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int stall_ms = 0;         // pause between the headers and the body
    bool send_length = true;  // false: no Content-Length, the end of the connection ends the body
  };
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void route(const std::string& path, Response response);
  std::string url(const std::string& path) const;
  std::vector<Request> requests() const;
  void clear_requests();

 private:
  void serve();
  void handle(int fd);

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Response> routes_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// A loopback port that nothing listens on.
int unused_port();

// A loopback port that accepts connections and never says anything: the kernel completes the TCP
// handshake and nothing more comes, so a TLS handshake there waits for ever.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tivli::update::testing
