#include "support/https_server.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

namespace quillbeat::testing {
namespace {

// The process's authority and the one server certificate it issued; made once and kept for the life of
// the process, since every server shares them.
struct Credentials {
  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  EVP_PKEY* server_key = nullptr;
  X509* server_cert = nullptr;
  std::string ca_pem;
  ServerPem server_pem;
};

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "extension refused");
  require(X509_add_ext(cert, extension, -1) == 1, "extension not added");
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, signed by `issuer_key`; `issuer` is null for the
// self-signed authority.
X509* make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  require(cert != nullptr, "out of memory");
  require(X509_set_version(cert, X509_VERSION_3) == 1, "version");
  require(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1, "serial");
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  require(X509_set_pubkey(cert, key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert);
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                     -1, 0) == 1,
          "subject");
  require(X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  X509* signer = issuer != nullptr ? issuer : cert;
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (issuer == nullptr) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  require(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  require(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM writing");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string key_to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  require(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM writing");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

const Credentials& credentials() {
  static const Credentials made = [] {
    Credentials c;
    c.ca_key = make_key();
    c.ca_cert = make_certificate(c.ca_key, "Quillbeat Test Authority", nullptr, c.ca_key, 1);
    c.server_key = make_key();
    c.server_cert = make_certificate(c.server_key, "127.0.0.1", c.ca_cert, c.ca_key, 2);
    c.ca_pem = to_pem(c.ca_cert);
    c.server_pem = {.certificate = to_pem(c.server_cert), .key = key_to_pem(c.server_key)};
    return c;
  }();
  return made;
}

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

}  // namespace

const std::string& test_ca_pem() { return credentials().ca_pem; }

const ServerPem& test_server_pem() { return credentials().server_pem; }

HttpsServer::HttpsServer(std::string address, Connections connections)
    : server_(credentials().server_cert, credentials().server_key), address_(std::move(address)) {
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
    if (auto found = handlers_.find(request.path); found != handlers_.end()) handler = found->second;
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
