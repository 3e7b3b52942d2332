// A real HTTP/2 server on loopback for tests: Node's http2 module running http2_server.mjs as a child
// process (the HTTPS test server's library, cpp-httplib, speaks no HTTP/2), showing the test
// authority's certificate for 127.0.0.1 (test_certificates.h; trust HttpsServer::ca_pem()). It answers
// from a table of paths that a test fills while it runs, speaks HTTP/2 only, may limit the streams open
// at once on a connection as many servers do, and counts its connections and streams. Every member may
// be called from any thread; the calls are answered one at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>
#include <cstddef>
#include <mutex>
#include <string>

namespace quillbeat::testing {

class Http2Server {
 public:
  struct Counts {
    std::size_t connections = 0;    // TCP connections accepted
    std::size_t requests = 0;       // streams opened
    std::size_t most_at_once = 0;   // the most streams open at one time
    std::size_t reset_streams = 0;  // streams the client reset before their end
    std::size_t endless_bytes = 0;  // bytes written by endless answers
  };

  // Starts the server on 127.0.0.1 at a free port, allowing `max_streams` streams open at once on a
  // connection (0: no limit of its own); throws std::runtime_error when it cannot.
  explicit Http2Server(std::size_t max_streams = 0);
  // Closes the server's input, which ends it, and waits for it (killing it after five seconds).
  ~Http2Server();
  Http2Server(const Http2Server&) = delete;
  Http2Server& operator=(const Http2Server&) = delete;

  // "https://127.0.0.1:PORT", without a trailing "/".
  [[nodiscard]] std::string base() const;

  // GET `path` answers `body` with `status`; with a `gate` above 0 the answer waits until that many
  // streams have been open at one time (ten seconds at most), so a test can see calls run side by side.
  void serve(const std::string& path, std::string body, int status = 200, int gate = 0);
  // GET `path` answers 200 with `body` once a request for `until` has come (ten seconds at most), so
  // a test can keep a call in flight on the connection while it makes another.
  void hold(const std::string& path, std::string body, const std::string& until);
  // GET `path` never answers.
  void stall(const std::string& path);
  // GET `path` answers 200 with "abc...z" repeated without end, as fast as the client reads.
  void endless(const std::string& path);
  // GET `path` answers `status` with `location`.
  void redirect(const std::string& path, const std::string& location, int status = 302);

  [[nodiscard]] Counts counts();

 private:
  nlohmann::json exchange(const nlohmann::json& request);
  void route(const std::string& path, nlohmann::json answer);

  std::mutex mutex_;
  int channel_ = -1;  // our end of the socket pair that is the server's standard input and output
  pid_t pid_ = -1;
  int port_ = 0;
  std::string pending_;  // bytes read past the last answered line
};

}  // namespace quillbeat::testing
