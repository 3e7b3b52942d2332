// A real HTTPS server on loopback for tests: it answers from a table of paths that a test fills while
// the server runs, with a certificate for 127.0.0.1 and localhost issued by the test authority made at
// run time (test_certificates.h), or another certificate it is given. Every member may be called from
// any thread; handlers run on the server's own threads.
#pragma once

#include "support/test_certificates.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quillbeat::testing {

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Listens on `address` (a loopback address) at a free port with the system's deepest queue of
  // pending connections, answering from a pool of 64 threads, so many fetches can run at once. Unknown paths answer
  // 404. The certificate names only 127.0.0.1 and localhost, so a server on another loopback address shows a host name
  // mismatch.
  // `connections` says whether a connection stays open for further requests or closes after one answer;
  // `identity` is the certificate the server shows.
  enum class Connections { kept_alive, one_answer_each };
  explicit HttpsServer(std::string address = "127.0.0.1", Connections connections = Connections::kept_alive,
                       const Identity& identity = test_server_identity());
  // Stops listening, wakes every answer that is still waiting (set_delay, pause) and joins.
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://ADDRESS:PORT", without a trailing "/".
  [[nodiscard]] std::string base() const;
  [[nodiscard]] int port() const { return port_; }
  // The authority to trust for this server (the same for every server of the process).
  [[nodiscard]] static const std::string& ca_pem();

  // GET `path` answers `body` with `status` from now on; replaces what the path answered before.
  void serve(const std::string& path, std::string body, int status = 200);
  // GET `path` is answered by `handler` from now on.
  void handle(const std::string& path, Handler handler);
  // Every path without a handler of its own is answered by `handler` from now on, instead of 404.
  void handle_others(Handler handler);
  // Every answer, known path or not, first waits this long (or until the server stops).
  void set_delay(std::chrono::milliseconds delay);
  // For handlers: waits up to `duration`; false as soon as the server is stopping.
  [[nodiscard]] bool pause(std::chrono::milliseconds duration);

  // TLS handshakes completed so far (one per connection, resumed sessions included).
  [[nodiscard]] std::size_t handshakes() const { return tls_.handshakes.load(); }
  // Of those, the handshakes that resumed an earlier TLS session.
  [[nodiscard]] std::size_t resumed_handshakes() const { return tls_.resumed.load(); }
  // Requests that reached the path table so far, unknown paths included.
  [[nodiscard]] std::size_t requests() const { return requests_.load(); }

 private:
  struct TlsCounters {
    std::atomic<std::size_t> handshakes{0};
    std::atomic<std::size_t> resumed{0};
  };

  void answer(const httplib::Request& request, httplib::Response& response);

  httplib::SSLServer server_;
  std::string address_;
  int port_ = 0;
  std::thread thread_;
  TlsCounters tls_;
  std::atomic<std::size_t> requests_{0};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::chrono::milliseconds delay_{0};
  std::map<std::string, Handler> handlers_;
  Handler others_;
};

}  // namespace quillbeat::testing
