// The libcurl fetcher.
//
// Connection reuse: every call hands its transfer to the fetcher's transfer engine, which runs them all
// on one multi handle, so concurrent calls to one HTTP/2 server are streams of one connection and the
// manifests of a refresh ride the connection that fetched the list, however many there are (calls
// beyond the streams the server allows at once wait for a free one); an HTTP/1.1 server gets parallel
// connections that later calls reuse. The handles also share TLS sessions through a share handle, so a
// call that needs a new connection resumes the session instead of paying for a full handshake.
//
// Trust: the system authorities (where libcurl would read them) and the build's extra ones are read
// once per fetcher into one certificate store that every connection of the fetcher uses, rather than
// each connection parsing the whole system bundle again. The reading runs on a thread of its own,
// started by the first call, while that call connects and shakes hands: a connection waits for it only
// when it comes to verify the server's certificate, so on a slow link its cost is hidden. Such a wait
// is part of that connection's handshake, so it counts within the connect time-out.
//
// The failure sentences, {host} being the host the transfer was talking to:
//   "Could not fetch an address that is not a valid https address."
//   "Could not reach {host}: the host name could not be found."
//   "Could not reach {host}: the proxy could not be found."
//   "Could not reach {host}: the proxy refused the connection."
//   "Could not reach {host}: the connection was refused or the network is unreachable."
//   "Could not reach {host}: the connection timed out."
//   "Could not reach {host}: its certificate could not be verified."
//   "Could not reach {host}: a secure connection could not be set up."
//   "Could not reach {host}: the trusted certificate authorities could not be loaded."
//   "Could not fetch from {host}: it answered with status {status}."
//   "Could not fetch from {host}: the answer took too long."
//   "Could not fetch from {host}: it redirected to an address that is not https."
//   "Could not fetch from {host}: it redirected more than {max_redirects} times."
//   "Could not fetch from {host}: it closed the connection without answering."
//   "Could not fetch from {host}: the connection broke off before the answer was complete."
//   "Could not fetch from {host}: its answer was not valid HTTP."
//   "Could not fetch from {host}: this computer ran out of memory."
//   "Could not fetch from {host}: the transfer failed ({libcurl's description})."
#include "core/build_config.h"
#include "core/net/answer_head.h"
#include "core/net/curl_transfer_engine.h"
#include "core/net/fetch.h"
#include "core/net/fetch_sentences.h"
#include "core/net/https_address.h"
#include "core/net/transfer_fetcher.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using fetch_sentences::fetch_failure;
using fetch_sentences::host_for_message;
using fetch_sentences::reach_failure;

void initialise_curl_once() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  static_cast<void>(result);
}

// A URL part as libcurl reads it, or nothing when the text does not parse.
std::optional<std::string> url_part(const char* address, CURLUPart part) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> found;
  char* text = nullptr;
  if (curl_url_set(url, CURLUPART_URL, address, 0) == CURLUE_OK && curl_url_get(url, part, &text, 0) == CURLUE_OK) {
    found = text;
  }
  curl_free(text);
  curl_url_cleanup(url);
  return found;
}

// One call's transfer: where its body goes and what the callbacks saw.
struct Transfer {
  CURL* handle = nullptr;
  Receiver* receiver = nullptr;
  bool cut = false;            // a fetch's body reached limit + 1 bytes
  bool out_of_memory = false;  // the body or the head could not grow
  // The head of the answer being read: its bytes so far, whether it redirects, its Content-Length
  // values, and whether it has ended. Each answer's head starts again (a redirect's, a "100 Continue"
  // before the answer).
  std::size_t head_bytes = 0;
  bool redirecting = false;
  std::vector<std::string> lengths;
  bool head_complete = false;
  std::optional<std::string_view> head_fault;  // the reason a head was refused for
};

bool header_named(std::string_view line, std::string_view name) {
  return line.size() >= name.size() && std::ranges::equal(line.substr(0, name.size()), name, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Runs on the transfer engine's thread inside libcurl for each whole header line, the status line and
// the blank line among them: the head is bounded, its Content-Length headers must agree as numbers,
// and a redirect to an address with a user part is refused before its name and password are sent
// anywhere (as the WinHTTP fetcher refuses it). Answering fewer bytes than given ends the transfer.
std::size_t read_head_line(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer.head_bytes = 0;
    transfer.lengths.clear();
    transfer.head_complete = false;
    const std::size_t code = line.find(' ');
    transfer.redirecting = code != std::string_view::npos && line.substr(code + 1).starts_with('3');
  }
  transfer.head_bytes += bytes;
  if (transfer.head_bytes > kMaxHeadBytes) {
    transfer.head_fault = fetch_sentences::kBrokeOff;
    return 0;
  }
  constexpr std::string_view kLocation = "location:";
  if (transfer.redirecting && header_named(line, kLocation) && has_user_part(line.substr(kLocation.size()))) {
    transfer.head_fault = fetch_sentences::kRedirectNotHttps;
    return 0;
  }
  constexpr std::string_view kLength = "content-length:";
  if (header_named(line, kLength)) {
    try {
      std::string value(line.substr(kLength.size()));
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      transfer.lengths.push_back(std::move(value));
    } catch (const std::bad_alloc&) {
      transfer.out_of_memory = true;
      return 0;
    }
  }
  if (line == "\r\n" || line == "\n") {
    const std::vector<std::string_view> values(transfer.lengths.begin(), transfer.lengths.end());
    if (!announced_length(values)) {
      transfer.head_fault = fetch_sentences::kNotHttp;
      return 0;
    }
    transfer.head_complete = true;
  }
  return bytes;
}

// A header of the last answer (after redirects) as sent, or empty when it is missing or too long.
std::string answer_header(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr) return {};
  const std::string_view value(header->value);
  return value.size() > Fetcher::kMaxHeaderValue ? std::string() : std::string(value);
}

// Tells a download's answer sink what the answer is, once; false when it asks to stop.
bool tell_answer(Transfer& transfer, long status) noexcept {
  return transfer.receiver->tell_answer([&] {
    Fetcher::Answer answer{.status = static_cast<int>(status),
                           .content_range = answer_header(transfer.handle, "Content-Range"),
                           .validator = answer_header(transfer.handle, "ETag")};
    if (answer.validator.empty()) answer.validator = answer_header(transfer.handle, "Last-Modified");
    return answer;
  });
}

// Runs on the transfer engine's thread inside libcurl, where nothing may be thrown; anything but more
// of the body ends the transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // A failed answer's body is never wanted, so the transfer ends before it is read.
  if (status < 200 || status > 299) return CURL_WRITEFUNC_ERROR;
  const std::size_t bytes = size * count;
  if (!tell_answer(transfer, status)) return CURL_WRITEFUNC_ERROR;
  switch (transfer.receiver->take(std::string_view(data, bytes))) {
    case Receiver::Taken::kMore:
      return bytes;
    case Receiver::Taken::kFull:
      transfer.cut = true;
      break;
    case Receiver::Taken::kOutOfMemory:
      transfer.out_of_memory = true;
      break;
    case Receiver::Taken::kStopped:
      break;
  }
  return CURL_WRITEFUNC_ERROR;
}

// libcurl's progress callback, which it calls often while bytes move and about once a second while none
// do: a download's sink is told an empty chunk, so that it can stop a stalled transfer as well.
int look_in(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  return transfer.receiver->take(std::string_view()) == Receiver::Taken::kStopped ? 1 : 0;
}

class CurlFetcher final : public TransferFetcher {
 public:
  CurlFetcher(std::string extra_ca_pem, FetchOptions options) : options_(options) {
    initialise_curl_once();
    authorities_valid_ = read_authorities(extra_ca_pem);
    share_ = curl_share_init();
    if (share_ != nullptr) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock_shared);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock_shared);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }

  ~CurlFetcher() override {
    // The engine's connections go first: their TLS state refers to the shared sessions and the store.
    engine_.reset();
    if (share_ != nullptr) curl_share_cleanup(share_);
    if (store_reader_.joinable()) store_reader_.join();
    for (X509* cert : authorities_) X509_free(cert);
    if (store_ != nullptr) X509_STORE_free(store_);
  }

  CurlFetcher(const CurlFetcher&) = delete;
  CurlFetcher& operator=(const CurlFetcher&) = delete;

 private:
  // Runs one call's transfer to its end.
  std::expected<void, std::string> transfer(const std::string& address, const From& from, Receiver& receiver) override {
    Transfer transfer;
    transfer.receiver = &receiver;
    if (address.size() > kMaxAddressBytes || address.find('\0') != std::string::npos) {
      return std::unexpected(std::string(fetch_sentences::kInvalidAddress));
    }
    const std::optional<std::string> scheme = url_part(address.c_str(), CURLUPART_SCHEME);
    const std::optional<std::string> host = url_part(address.c_str(), CURLUPART_HOST);
    if (!scheme || !host || *scheme != "https") return std::unexpected(std::string(fetch_sentences::kInvalidAddress));
    if (!authorities_valid_ || trust_store() == nullptr) {
      return std::unexpected(reach_failure(host_for_message(*host), fetch_sentences::kNoAuthorities));
    }

    CURL* handle = curl_easy_init();
    if (handle == nullptr)
      return std::unexpected(fetch_failure(host_for_message(*host), fetch_sentences::kOutOfMemory));
    transfer.handle = handle;
    curl_slist* headers = nullptr;
    const bool ranged = from.first_byte > 0;
    const std::string range = std::to_string(from.first_byte) + "-";
    const std::string if_range = "If-Range: " + from.validator;
    bool configured = configure(handle, address, transfer);
    if (ranged && configured) {
      headers = curl_slist_append(nullptr, if_range.c_str());
      configured = headers != nullptr && curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str()) == CURLE_OK &&
                   curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    }
    const CurlTransferEngine::Result outcome =
        configured ? engine_->run(handle) : CurlTransferEngine::Result{.code = CURLE_FAILED_INIT};
    const CURLcode code = outcome.code;

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // An empty body was never written: its answer is told now.
    if (code == CURLE_OK && status >= 200 && status <= 299) tell_answer(transfer, status);
    long proxy_status = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    const std::optional<std::string> last_host = effective != nullptr ? url_part(effective, CURLUPART_HOST) : host;
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);

    if (transfer.cut) return {};
    const std::string shown = host_for_message(last_host.value_or(*host));
    if (transfer.out_of_memory) return std::unexpected(fetch_failure(shown, fetch_sentences::kOutOfMemory));
    if (transfer.head_fault) return std::unexpected(fetch_failure(shown, *transfer.head_fault));
    // libcurl refuses a header line over its own bound (100 KiB) as out of memory: the head is too large.
    if (code == CURLE_OUT_OF_MEMORY && !transfer.head_complete) {
      return std::unexpected(fetch_failure(shown, fetch_sentences::kBrokeOff));
    }
    // A failed status ends the transfer in the write callback, or the answer had no body at all.
    if (status != 0 && (status < 200 || status > 299) && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
      return std::unexpected(fetch_failure(shown, fetch_sentences::answered_with(status)));
    }
    if (code == CURLE_OK) return {};
    // libcurl refuses an answer that is not HTTP (HTTP/0.9) as it refuses a redirect's protocol.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && (status < 300 || status > 399)) {
      return std::unexpected(fetch_failure(shown, fetch_sentences::kNotHttp));
    }
    if (proxy_status != 0 && (proxy_status < 200 || proxy_status > 299)) {
      return std::unexpected(reach_failure(shown, fetch_sentences::kProxyRefused));
    }
    return std::unexpected(describe_failure(code, shown, outcome.connected));
  }

  static void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlFetcher*>(user)->locks_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock_shared(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlFetcher*>(user)->locks_.at(static_cast<std::size_t>(data)).unlock();
  }

  // Gives every connection the fetcher's one store in place of the one libcurl would have built, and
  // has it verify the server's certificate only once the store is filled.
  static CURLcode use_trust_store(CURL*, void* ssl_context, void* user) {
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    auto& self = *static_cast<CurlFetcher*>(user);
    SSL_CTX_set1_cert_store(context, self.store_);
    SSL_CTX_set_cert_verify_callback(context, &verify_when_filled, &self);
    return CURLE_OK;
  }

  // What OpenSSL does without a callback, once the store holds every authority.
  static int verify_when_filled(X509_STORE_CTX* verification, void* user) {
    auto& self = *static_cast<CurlFetcher*>(user);
    {
      std::unique_lock lock(self.store_mutex_);
      self.store_filled_.wait(lock, [&self] { return self.store_is_filled_; });
    }
    return X509_verify_cert(verification);
  }

  // The store, made on first use and filled by a thread of its own (or here, when no thread can be
  // started). An unreadable system bundle leaves only the extra authorities trusted, which can only
  // refuse more. Null when the store cannot be made.
  X509_STORE* trust_store() {
    std::call_once(store_once_, [this] {
      X509_STORE* store = X509_STORE_new();
      CURL* probe = curl_easy_init();
      if (store == nullptr || probe == nullptr) {
        X509_STORE_free(store);
        curl_easy_cleanup(probe);
        return;
      }
      char* file = nullptr;
      char* folder = nullptr;
      curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
      curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder);
      std::optional<std::string> bundle = file != nullptr ? std::optional<std::string>(file) : std::nullopt;
      std::optional<std::string> directory = folder != nullptr ? std::optional<std::string>(folder) : std::nullopt;
      curl_easy_cleanup(probe);
      // Set before any connection holds the store: a verification takes its flags when it starts.
      // As libcurl does for its own store: an authority in the store is trusted even when it is not a root.
      X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
      store_ = store;
      try {
        store_reader_ = std::thread([this, bundle, directory] { fill_trust_store(bundle, directory); });
      } catch (const std::system_error&) {
        fill_trust_store(bundle, directory);
      }
    });
    return store_;
  }

  void fill_trust_store(const std::optional<std::string>& bundle, const std::optional<std::string>& directory) {
    if (bundle) X509_STORE_load_file(store_, bundle->c_str());
    if (directory) X509_STORE_load_path(store_, directory->c_str());
    if (!bundle && !directory) X509_STORE_set_default_paths(store_);
    for (X509* cert : authorities_) X509_STORE_add_cert(store_, cert);
    ERR_clear_error();
    {
      std::lock_guard lock(store_mutex_);
      store_is_filled_ = true;
    }
    store_filled_.notify_all();
  }

  // False when the text holds something, yet not one or more readable PEM certificates.
  bool read_authorities(const std::string& pem) {
    if (pem.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ERR_clear_error();
    if (infos == nullptr) return false;
    bool only_certificates = true;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 == nullptr) {
        only_certificates = false;
        continue;
      }
      X509_up_ref(info->x509);
      authorities_.push_back(info->x509);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return only_certificates && !authorities_.empty();
  }

  bool configure(CURL* handle, const std::string& address, Transfer& transfer) {
    const auto seconds_up = [](std::chrono::milliseconds duration) {
      return std::max(1L, static_cast<long>((duration.count() + 999) / 1000));
    };
    bool ok = true;
    const auto set = [&](CURLcode result) { ok = ok && result == CURLE_OK; };
    set(curl_easy_setopt(handle, CURLOPT_URL, address.c_str()));
    // HTTP/2 where the server offers it, and a call that finds the host's first connection still being
    // set up waits to share it rather than opening another.
    set(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)));
    set(curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L));
    set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects)));
    set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    set(curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(build::kProductName).c_str()));
    set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count())));
    // A download may take as long as it keeps moving; the low-speed abort still ends a stalled one.
    const bool download = transfer.receiver->download();
    const long total_ms = download ? 0L : static_cast<long>(options_.total_timeout.count());
    set(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, total_ms));
    const std::size_t low_speed = download ? options_.download_low_speed_bytes : options_.low_speed_bytes;
    const auto low_speed_time = download ? options_.download_low_speed_time : options_.low_speed_time;
    set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(low_speed)));
    set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, seconds_up(low_speed_time)));
    set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_body));
    set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
    set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &read_head_line));
    set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer));
    if (download) {
      set(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
      set(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &look_in));
      set(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer));
    }
    if (share_ != nullptr) set(curl_easy_setopt(handle, CURLOPT_SHARE, share_));
    set(curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr));
    set(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store));
    set(curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this));
    return ok;
  }

  std::string too_many_redirects(const std::string& host) const {
    return fetch_failure(host, fetch_sentences::redirected_more_than(options_.max_redirects));
  }

  std::string describe_failure(CURLcode code, const std::string& host, bool connected) const {
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return reach_failure(host, fetch_sentences::kNoHost);
      case CURLE_COULDNT_RESOLVE_PROXY:
        return reach_failure(host, fetch_sentences::kNoProxy);
      case CURLE_PROXY:
        return reach_failure(host, fetch_sentences::kProxyRefused);
      case CURLE_COULDNT_CONNECT:
        return reach_failure(host, fetch_sentences::kRefused);
      case CURLE_OPERATION_TIMEDOUT:
        return connected ? fetch_failure(host, fetch_sentences::kTooLong)
                         : reach_failure(host, fetch_sentences::kTimedOut);
      case CURLE_PEER_FAILED_VERIFICATION:
        return reach_failure(host, fetch_sentences::kCertificate);
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_SHUTDOWN_FAILED:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CLIENTCERT:
        return reach_failure(host, fetch_sentences::kNoSecureConnection);
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CRL_BADFILE:
        return reach_failure(host, fetch_sentences::kNoAuthorities);
      case CURLE_UNSUPPORTED_PROTOCOL:
        // The first address was checked to be https, so only a redirect can lead elsewhere.
        return fetch_failure(host, fetch_sentences::kRedirectNotHttps);
      case CURLE_TOO_MANY_REDIRECTS:
        return too_many_redirects(host);
      case CURLE_GOT_NOTHING:
        return fetch_failure(host, fetch_sentences::kNoAnswer);
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_PARTIAL_FILE:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
        return fetch_failure(host, fetch_sentences::kBrokeOff);
      case CURLE_WEIRD_SERVER_REPLY:
        return fetch_failure(host, fetch_sentences::kNotHttp);
      case CURLE_OUT_OF_MEMORY:
        return fetch_failure(host, fetch_sentences::kOutOfMemory);
      default:
        return fetch_failure(host, std::string("the transfer failed (") + curl_easy_strerror(code) + ")");
    }
  }

  FetchOptions options_;
  std::vector<X509*> authorities_;
  bool authorities_valid_ = true;
  std::once_flag store_once_;
  X509_STORE* store_ = nullptr;
  std::thread store_reader_;
  std::mutex store_mutex_;
  std::condition_variable store_filled_;
  bool store_is_filled_ = false;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  // Declared last and reset first: see the destructor.
  std::unique_ptr<CurlTransferEngine> engine_ = std::make_unique<CurlTransferEngine>();
};

}  // namespace

std::unique_ptr<Fetcher> make_curl_fetcher(std::string extra_ca_pem, FetchOptions options) {
  return std::make_unique<CurlFetcher>(std::move(extra_ca_pem), options);
}

std::unique_ptr<Fetcher> make_system_fetcher(std::string extra_ca_pem, FetchOptions options) {
  return make_curl_fetcher(std::move(extra_ca_pem), options);
}

}  // namespace quillbeat
