#include "support/https_server.h"

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace quillbeat::testing {
namespace {

// The server library listens with the small backlog it was built with (5), so forty connections opened
// at once overflow it and the kernel drops SYNs that are retried only a second later: tests and
// benchmarks would see the queue of the test server, not the client. A real server has a deep queue,
// so the listening socket on `port` is given the system's largest one.
void widen_listen_backlog(int port) {
  for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(link.path().filename().string());
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) continue;
    sockaddr_storage address{};
    socklen_t address_length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) != 0) continue;
    if (address.ss_family != AF_INET || ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) != port) continue;
    ::listen(fd, SOMAXCONN);
  }
}

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

}  // namespace

const std::string& HttpsServer::ca_pem() {
  static const std::string pem = certificate_pem(test_authority().certificate);
  return pem;
}

HttpsServer::HttpsServer(std::string address, Connections connections, const Identity& identity)
    : server_(identity.certificate, identity.key), address_(std::move(address)) {
  require(server_.is_valid(), "server context");
  SSL_CTX_set_app_data(server_.ssl_context(), &tls_);
  SSL_CTX_set_info_callback(server_.ssl_context(), [](const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
    auto* counters = static_cast<TlsCounters*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    ++counters->handshakes;
    if (SSL_session_reused(ssl) == 1) ++counters->resumed;
  });
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_keep_alive_max_count(connections == Connections::kept_alive ? 1000 : 1);
  server_.set_keep_alive_timeout(3);
  // As servers on the web do: an answer's head and body are not held back waiting for the client's
  // acknowledgement of the previous segment.
  server_.set_tcp_nodelay(true);
  // A client under a sanitizer on a busy machine may leave an answer unread for seconds; the library's
  // default of 5 seconds would break such a transfer off on the server's side.
  server_.set_write_timeout(60);
  server_.Get(".*",
              [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); });
  port_ = server_.bind_to_any_port(address_);
  require(port_ > 0, "no free port");
  widen_listen_backlog(port_);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing before the accept loop runs, so the destructor could otherwise wait forever.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  server_.stop();
  thread_.join();
}

std::string HttpsServer::base() const { return "https://" + address_ + ":" + std::to_string(port_); }

void HttpsServer::serve(const std::string& path, std::string body, int status) {
  handle(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  });
}

void HttpsServer::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void HttpsServer::handle_others(Handler handler) {
  std::lock_guard lock(mutex_);
  others_ = std::move(handler);
}

void HttpsServer::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

bool HttpsServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void HttpsServer::answer(const httplib::Request& request, httplib::Response& response) {
  ++requests_;
  Handler handler;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    delay = delay_;
    const auto found = handlers_.find(request.path);
    handler = found != handlers_.end() ? found->second : others_;
  }
  if (delay.count() > 0 && !pause(delay)) return;
  if (!handler) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  handler(request, response);
}

}  // namespace quillbeat::testing
