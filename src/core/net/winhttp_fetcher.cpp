// The WinHTTP fetcher: Windows' own HTTP stack and TLS, so the program ships no HTTP library and trusts
// what the computer's administrators put in its certificate store.
//
// Each call runs on its caller's thread through WinHTTP's blocking calls, on one session that pools the
// connections of every call. WinHTTP follows no redirect itself: each hop is a request of its own, so
// every address must be https, the hops are counted, and the certificate of every hop is checked.
//
// Time: the connect time-out bounds setting up each connection (the TLS handshake included); the
// total time-out of a fetch is kept by cutting the receive limits to what is left of it before every
// blocking call, and whatever WinHTTP does, by a watchdog that shuts the request's connection and
// closes its handle at the deadline, which ends the call blocked on it. A download has no total
// time-out, but the head of either must come within the low-speed time once the request is sent.
// The low-speed rule is kept by the same receive limit (no byte for the low-speed time ends the
// transfer) and by counting the bytes of each low-speed period.
//
// WinHTTP's reads wait for bytes and never come back empty, so while a download's body is read the
// watchdog tells its sink an empty chunk about once a second, as libcurl's progress calls do; a sink
// that stops then ends the request as the deadline does. The sink is never told two chunks at once.
//
// The answer's head: WinHTTP holds it to kMaxHeadBytes (answer_head.h), as the libcurl fetcher does,
// and its Content-Length headers are read strictly, by the same rule as there.
//
// Trust: without extra authorities WinHTTP checks the certificate against the system store. With them,
// WinHTTP's own check is set aside for a check of ours (winhttp_certificates.h), made before the
// answer is read.
//
// Proxies come from the environment as curl reads them: https_proxy (or HTTPS_PROXY), skipped for the
// hosts that no_proxy (or NO_PROXY) names. HTTP/2 is asked for where Windows offers it.
//
// The failure sentences are the libcurl fetcher's (curl_fetcher.cpp), {host} being the host the
// transfer was talking to, the last being "Could not fetch from {host}: the transfer failed (WinHTTP
// error {number})."
#include "core/build_config.h"
#include "core/net/answer_head.h"
#include "core/net/fetch.h"
#include "core/net/fetch_sentences.h"
#include "core/net/https_address.h"
#include "core/net/transfer_fetcher.h"
#include "core/net/winhttp_certificates.h"
#include "core/os/wide_text.h"

// winsock2.h before windows.h, which would bring the older winsock.h; windows.h before the others,
// which need its types.
#include <winsock2.h>
// (kept apart, so that the order stays)
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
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
using os::narrow;
using os::wide;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxHeaderChars = 8192;
constexpr DWORD kReadBytes = 16384;

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::optional<std::string> environment(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (size >= value.size()) return std::nullopt;
  if (size == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(size);
  return narrow(value);
}

// The proxy for https transfers, "host:port" as WinHTTP takes it, from https_proxy or HTTPS_PROXY.
std::string proxy_from_environment() {
  std::optional<std::string> proxy = environment(L"https_proxy");
  if (!proxy) proxy = environment(L"HTTPS_PROXY");
  if (!proxy) return {};
  std::string text = *proxy;
  if (lower(text).starts_with("http://")) text.erase(0, 7);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string no_proxy_from_environment() {
  std::optional<std::string> names = environment(L"no_proxy");
  if (!names) names = environment(L"NO_PROXY");
  return names.value_or("");
}

class Handle {
 public:
  explicit Handle(HINTERNET handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  [[nodiscard]] HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

// Shuts down the connection a request is using: its socket is the one whose local address WinHTTP
// gives for it. Wine's WinHTTP lets a call blocked on a closed request handle go on reading (a head
// without end, or one dripped, would hold it for ever); a shut connection ends the read at once.
void end_connection(HINTERNET request) {
  WINHTTP_CONNECTION_INFO info{};
  info.cbSize = sizeof info;
  DWORD size = sizeof info;
  if (::WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size) == FALSE) return;
  // Sockets are handles of this process, numbered in fours.
  constexpr UINT_PTR kMostHandles = UINT_PTR{1} << 18;
  for (UINT_PTR value = 4; value < kMostHandles; value += 4) {
    sockaddr_storage local{};
    int length = sizeof local;
    const auto socket = static_cast<SOCKET>(value);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    if (length <= 0 || std::memcmp(&local, &info.LocalAddress, static_cast<std::size_t>(length)) != 0) continue;
    ::shutdown(socket, SD_BOTH);
    return;
  }
}

// Owns a request handle and ends the request at its deadline whatever WinHTTP is doing: a thread of
// its own shuts its connection and closes the handle then, which ends the call blocked on it (a head
// that never ends, or one dripped a byte at a time, meets every receive time-out). While a look is set
// it also asks it about once a second (kLookInterval) whether the request is still wanted, and ends the
// request in the same way when it is not. The request makes no call once ended() is true; the handle is
// closed once, by the watchdog or at the end.
class Watchdog {
 public:
  static constexpr milliseconds kLookInterval{1000};

  explicit Watchdog(HINTERNET request) : request_(request) {
    try {
      thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      // No thread to spare: the receive time-outs alone bound the request, as before.
    }
  }

  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (!ended_) ::WinHttpCloseHandle(request_);
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // From now on the request ends at `deadline`; nothing: it has none.
  void arm(std::optional<Clock::time_point> deadline) {
    {
      const std::lock_guard lock(mutex_);
      deadline_ = deadline;
    }
    changed_.notify_one();
  }

  // From now on `still_wanted` is asked once per kLookInterval, on the watchdog's thread; an empty one
  // asks nothing. Once this returns, the one it replaced is no longer running and is never called again.
  void look(std::function<bool()> still_wanted) {
    {
      const std::lock_guard lock(mutex_);
      still_wanted_ = std::move(still_wanted);
      next_look_ = Clock::now() + kLookInterval;
    }
    changed_.notify_one();
  }

  // Ended at its deadline.
  [[nodiscard]] bool expired() const { return expired_; }
  // Ended by the watchdog: at its deadline, or no longer wanted.
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const auto now = Clock::now();
      if (deadline_ && now >= *deadline_) {
        expired_ = true;
        end();
        return;
      }
      if (still_wanted_ && now >= next_look_) {
        next_look_ = now + kLookInterval;
        if (!still_wanted_()) {
          end();
          return;
        }
        continue;
      }
      std::optional<Clock::time_point> wake = deadline_;
      if (still_wanted_) wake = wake ? std::min(*wake, next_look_) : next_look_;
      if (wake) {
        changed_.wait_until(lock, *wake);
      } else {
        changed_.wait(lock);
      }
    }
  }

  void end() {
    ended_ = true;
    end_connection(request_);
    ::WinHttpCloseHandle(request_);
  }

  HINTERNET request_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> deadline_;
  std::function<bool()> still_wanted_;
  Clock::time_point next_look_;
  bool stopping_ = false;
  std::atomic<bool> expired_ = false;
  std::atomic<bool> ended_ = false;
  std::thread thread_;
};

// One call's state: where its body goes and what WinHTTP reported along the way.
struct Transfer {
  Receiver* receiver = nullptr;
  std::wstring range_headers;  // a resumed download's Range and If-Range
  DWORD secure_failure = 0;    // the flags of WinHTTP's last secure-failure report
  DWORD response_bytes = 0;    // the bytes of the answer's head WinHTTP has received
};

// A header of the answer as sent, or empty when it is missing, too long or not text.
std::string answer_header(HINTERNET handle, DWORD query) {
  std::wstring value(Fetcher::kMaxHeaderValue + 1, L'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::WinHttpQueryHeaders(handle, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                            WINHTTP_NO_HEADER_INDEX) == FALSE) {
    return {};
  }
  value.resize(bytes / sizeof(wchar_t));
  if (value.size() > Fetcher::kMaxHeaderValue) return {};
  return narrow(value);
}

void CALLBACK report_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  if (context == 0 || information == nullptr || length < sizeof(DWORD)) return;
  auto& transfer = *reinterpret_cast<Transfer*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
    transfer.secure_failure = *static_cast<const DWORD*>(information);
  } else if (status == WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED) {
    transfer.response_bytes += *static_cast<const DWORD*>(information);
  }
}

constexpr DWORD kCertificateFailureFlags =
    WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
    WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA |
    WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID |
    WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;

// Where a transfer was when WinHTTP failed it: setting up the connection and sending the request,
// waiting for the answer's head, or reading its body.
enum class Stage { kConnecting, kWaiting, kReading };

// What one request came to: the body taken (or handed to the sink), or the address it redirected to.
using HopResult = std::expected<std::optional<std::string>, std::string>;

class WinHttpFetcher final : public TransferFetcher {
 public:
  WinHttpFetcher(const std::string& extra_ca_pem, FetchOptions options)
      : options_(options),
        proxy_(proxy_from_environment()),
        no_proxy_(no_proxy_from_environment()),
        authorities_(extra_ca_pem) {
    direct_ = open_session(WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME);
    if (!proxy_.empty()) proxied_ = open_session(WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide(proxy_).c_str());
  }

  ~WinHttpFetcher() override {
    if (direct_ != nullptr) ::WinHttpCloseHandle(direct_);
    if (proxied_ != nullptr) ::WinHttpCloseHandle(proxied_);
  }

  WinHttpFetcher(const WinHttpFetcher&) = delete;
  WinHttpFetcher& operator=(const WinHttpFetcher&) = delete;

 private:
  // One call's transfer, hop by hop.
  std::expected<void, std::string> transfer(const std::string& text, const From& from, Receiver& receiver) override {
    if (text.find('\0') != std::string::npos) return std::unexpected(std::string(fetch_sentences::kInvalidAddress));
    std::optional<HttpsAddress> address = parse_https(text);
    if (!address) return std::unexpected(std::string(fetch_sentences::kInvalidAddress));
    if (!authorities_.readable()) {
      return std::unexpected(reach_failure(host_for_message(address->host), fetch_sentences::kNoAuthorities));
    }
    if (direct_ == nullptr || (!proxy_.empty() && proxied_ == nullptr)) {
      return std::unexpected(fetch_failure(host_for_message(address->host), fetch_sentences::kOutOfMemory));
    }
    Transfer transfer;
    transfer.receiver = &receiver;
    if (from.first_byte > 0) {
      transfer.range_headers =
          wide("Range: bytes=" + std::to_string(from.first_byte) + "-\r\nIf-Range: " + from.validator + "\r\n");
    }
    // A download may take as long as it keeps moving; the low-speed rule still ends a stalled one.
    const std::optional<Clock::time_point> deadline =
        receiver.download() ? std::nullopt : std::optional(Clock::now() + options_.total_timeout);
    for (int redirects = 0;; ++redirects) {
      const HopResult hop = request(*address, transfer, deadline);
      if (!hop) return std::unexpected(hop.error());
      if (!*hop) return {};
      const std::string shown = host_for_message(address->host);
      std::optional<HttpsAddress> next = parse_https(**hop);
      if (!next) return std::unexpected(fetch_failure(shown, fetch_sentences::kRedirectNotHttps));
      if (redirects >= options_.max_redirects) {
        return std::unexpected(fetch_failure(shown, fetch_sentences::redirected_more_than(options_.max_redirects)));
      }
      address = std::move(next);
    }
  }

  [[nodiscard]] bool proxied(const HttpsAddress& address) const {
    return !proxy_.empty() && !proxy_skipped(address.host, no_proxy_);
  }

  // A session: direct, or through the one proxy (the hosts it skips go to the direct session). The
  // user agent is the product's name, as the libcurl fetcher's is.
  static HINTERNET open_session(DWORD access, const wchar_t* proxy) {
    const std::wstring agent(build::kProductNameWide);
    HINTERNET session = ::WinHttpOpen(agent.c_str(), access, proxy, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return nullptr;
    // Windows 10 and later speak HTTP/2 where the server offers it; an older WinHTTP refuses the option
    // and goes on with HTTP/1.1.
    DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
    ::WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
    ::WinHttpSetStatusCallback(session, &report_status,
                               WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE, 0);
    return session;
  }

  // One request to its end, on a request handle of its own; the handle's close drops a connection
  // whose answer was not read to its end, so an answer cut at the limit is never downloaded further.
  HopResult request(const HttpsAddress& address, Transfer& transfer, std::optional<Clock::time_point> deadline) {
    const std::string shown = host_for_message(address.host);
    const bool through_proxy = proxied(address);
    const auto out_of_memory = [&] { return std::unexpected(fetch_failure(shown, fetch_sentences::kOutOfMemory)); };
    const auto too_long = [&] { return std::unexpected(fetch_failure(shown, fetch_sentences::kTooLong)); };
    const Handle connection(
        ::WinHttpConnect(through_proxy ? proxied_ : direct_, wide(address.host).c_str(), address.port, 0));
    if (!connection) return failure(::GetLastError(), Stage::kConnecting, shown, through_proxy, transfer);
    const HINTERNET handle =
        ::WinHttpOpenRequest(connection.get(), L"GET", wide(address.path).c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (handle == nullptr) return out_of_memory();
    Watchdog watchdog(handle);
    if (!prepare(handle, transfer)) return out_of_memory();

    const bool download = transfer.receiver->download();
    const milliseconds low_speed_time = download ? options_.download_low_speed_time : options_.low_speed_time;
    const std::size_t low_speed_bytes = download ? options_.download_low_speed_bytes : options_.low_speed_bytes;
    // A fetch ends at its deadline, a download has none; and the head of either must come within the
    // low-speed time once the request is sent (and the connection is set up), as no byte of the body
    // comes before it, which the libcurl fetcher's low-speed rule counts alike.
    const auto head_within = [&](milliseconds most) {
      const auto limit = Clock::now() + most;
      watchdog.arm(deadline ? std::min(*deadline, limit) : limit);
    };
    head_within(options_.connect_timeout + low_speed_time);
    // A call that failed, or any step after one, once the watchdog has closed the handle.
    const auto failed = [&](DWORD error, Stage stage) {
      return watchdog.expired() ? too_long() : failure(error, stage, shown, through_proxy, transfer);
    };
    // Before each blocking call: the time it may wait for the network, at most `most` and never past the
    // deadline; false when the deadline has passed.
    const auto allow = [&](milliseconds most) {
      milliseconds left = most;
      if (deadline) {
        const auto remaining = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now());
        if (remaining.count() <= 0) return false;
        left = std::min(left, remaining);
      }
      DWORD ms = static_cast<DWORD>(std::clamp<long long>(left.count(), 1, std::numeric_limits<int>::max()));
      ::WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
      ::WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
      return true;
    };

    const int connect_ms = static_cast<int>(std::min<long long>(options_.connect_timeout.count(), 1 << 30));
    if (::WinHttpSetTimeouts(handle, connect_ms, connect_ms, connect_ms, connect_ms) == FALSE) return out_of_memory();
    if (!allow(options_.connect_timeout)) return too_long();
    const auto sending = Clock::now();
    const wchar_t* extra =
        transfer.range_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : transfer.range_headers.c_str();
    const auto extra_length = static_cast<DWORD>(transfer.range_headers.size());
    if (::WinHttpSendRequest(handle, extra, extra_length, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) == FALSE) {
      const DWORD error = ::GetLastError();
      // Wine ends a TLS handshake that outlasts the time-out as a failed secure channel, not a time-out;
      // and it takes a proxy's refusal of the tunnel for the server's first words, so the handshake
      // fails at once.
      const bool channel_failed =
          error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && (transfer.secure_failure & kCertificateFailureFlags) == 0;
      if (channel_failed && Clock::now() - sending >= options_.connect_timeout * 9 / 10) {
        return failure(ERROR_WINHTTP_TIMEOUT, Stage::kConnecting, shown, through_proxy, transfer);
      }
      if (watchdog.expired()) return too_long();
      if (channel_failed && through_proxy) {
        return std::unexpected(reach_failure(shown, fetch_sentences::kProxyRefused));
      }
      return failure(error, Stage::kConnecting, shown, through_proxy, transfer);
    }
    if (watchdog.expired()) return too_long();
    head_within(low_speed_time);
    // Ours after WinHTTP's too: a connection WinHTTP keeps for later requests may be handed to another
    // session (Wine pools connections for the whole process), so every request's certificate is checked.
    if (!certificate_trusted(handle, address.host)) {
      return std::unexpected(reach_failure(shown, fetch_sentences::kCertificate));
    }
    if (!allow(low_speed_time)) return too_long();
    if (::WinHttpReceiveResponse(handle, nullptr) == FALSE) return failed(::GetLastError(), Stage::kWaiting);
    if (watchdog.expired()) return too_long();
    watchdog.arm(deadline);
    // Both fetchers read the announced length strictly: one that is not a number, or two that differ,
    // make the answer unusable whatever its status.
    const auto lengths = announced_lengths(handle);
    if (!lengths) return std::unexpected(fetch_failure(shown, fetch_sentences::kNotHttp));
    DWORD status = 0;
    DWORD size = sizeof status;
    if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) == FALSE) {
      return std::unexpected(fetch_failure(shown, fetch_sentences::kNotHttp));
    }
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      std::wstring location(kMaxHeaderChars, L'\0');
      DWORD bytes = static_cast<DWORD>(location.size() * sizeof(wchar_t));
      if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(), &bytes,
                                WINHTTP_NO_HEADER_INDEX) != FALSE) {
        location.resize(bytes / sizeof(wchar_t));
        // An empty Location leads nowhere: the answer is taken for its status, as libcurl takes it.
        if (location.find_first_not_of(L" \t") != std::wstring::npos)
          return resolve_location(address, narrow(location));
      }
    }
    // A failed answer's body is never wanted, so the transfer ends before it is read.
    if (status < 200 || status > 299) {
      return std::unexpected(fetch_failure(shown, fetch_sentences::answered_with(status)));
    }
    const bool more = transfer.receiver->tell_answer([&] {
      Fetcher::Answer answer{.status = static_cast<int>(status),
                             .content_range = answer_header(handle, WINHTTP_QUERY_CONTENT_RANGE),
                             .validator = answer_header(handle, WINHTTP_QUERY_ETAG)};
      if (answer.validator.empty()) answer.validator = answer_header(handle, WINHTTP_QUERY_LAST_MODIFIED);
      return answer;
    });
    if (!more) return std::unexpected(std::string(fetch_sentences::kDownloadStopped));
    // WinHTTP takes a connection that ends before the length the answer announced for the answer's end.
    return read_body(handle, transfer, watchdog, *lengths, low_speed_bytes, low_speed_time, allow, failed, shown);
  }

  // The length the answer's Content-Length headers announce (announced_length): nothing when there is
  // none, and an error for values that are not one and the same number.
  static std::expected<std::optional<std::uint64_t>, HeadFault> announced_lengths(HINTERNET handle) {
    constexpr std::size_t kMostHeaders = 16;
    constexpr std::size_t kValueChars = 64;
    std::vector<std::string> values;
    for (DWORD index = 0; values.size() <= kMostHeaders;) {
      std::wstring value(kValueChars, L'\0');
      DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
      const DWORD asked = index;
      if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, value.data(),
                                &bytes, &index) == FALSE) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        values.emplace_back("too long to be a length");
        index = asked + 1;
        continue;
      }
      value.resize(bytes / sizeof(wchar_t));
      values.push_back(narrow(value));
    }
    const std::vector<std::string_view> views(values.begin(), values.end());
    return announced_length(views);
  }

  // The body into the call's receiver, under the low-speed rule. A download's sink is also told an empty
  // chunk by the watchdog about once a second; the two never tell it at once.
  template <typename Allow, typename Failed>
  HopResult read_body(HINTERNET handle, Transfer& transfer, Watchdog& watchdog, std::optional<std::uint64_t> announced,
                      std::size_t low_speed_bytes, milliseconds low_speed_time, const Allow& allow,
                      const Failed& failed, const std::string& shown) {
    Receiver& receiver = *transfer.receiver;
    std::mutex telling;  // held while the sink is told a chunk
    if (receiver.download()) {
      watchdog.look([&receiver, &telling] {
        const std::lock_guard lock(telling);
        return receiver.take(std::string_view()) != Receiver::Taken::kStopped;
      });
    }
    // The look ends before `telling` does.
    const struct LookEnds {
      Watchdog& watchdog;
      ~LookEnds() { watchdog.look(nullptr); }
    } look_ends{watchdog};
    const auto stopped = [&] { return std::unexpected(std::string(fetch_sentences::kDownloadStopped)); };
    std::uint64_t total = 0;
    const auto ended = [&]() -> HopResult {
      if (announced && total < *announced) {
        return std::unexpected(fetch_failure(shown, fetch_sentences::kBrokeOff));
      }
      return std::nullopt;
    };
    std::string buffer(kReadBytes, '\0');
    auto period_start = Clock::now();
    std::size_t period_bytes = 0;
    const auto period_least =
        static_cast<std::size_t>(static_cast<long double>(low_speed_bytes) * low_speed_time.count() / 1000);
    for (;;) {
      // A request the watchdog ended takes no more calls. (The failure of a call it ended will do when
      // the sink stopped it: download gives a stopped download's own sentence.)
      if (watchdog.ended())
        return watchdog.expired() ? std::unexpected(fetch_failure(shown, fetch_sentences::kTooLong)) : stopped();
      if (!allow(low_speed_time)) return std::unexpected(fetch_failure(shown, fetch_sentences::kTooLong));
      // A read waits for as many bytes as it asks for, so it asks only for what has arrived.
      DWORD available = 0;
      if (::WinHttpQueryDataAvailable(handle, &available) == FALSE) return failed(::GetLastError(), Stage::kReading);
      if (available == 0) return ended();
      const auto want = static_cast<DWORD>(std::min<std::size_t>(std::min(available, kReadBytes), receiver.room()));
      DWORD got = 0;
      if (::WinHttpReadData(handle, buffer.data(), want, &got) == FALSE)
        return failed(::GetLastError(), Stage::kReading);
      if (got == 0) return ended();
      total += got;
      const std::string_view chunk(buffer.data(), got);
      Receiver::Taken taken;
      {
        const std::lock_guard lock(telling);
        taken = receiver.take(chunk);
      }
      switch (taken) {
        case Receiver::Taken::kMore:
          break;
        case Receiver::Taken::kFull:
          return std::nullopt;
        case Receiver::Taken::kStopped:
          return stopped();
        case Receiver::Taken::kOutOfMemory:
          return std::unexpected(fetch_failure(shown, fetch_sentences::kOutOfMemory));
      }
      period_bytes += got;
      const auto now = Clock::now();
      if (now - period_start >= low_speed_time) {
        if (period_bytes < period_least) return std::unexpected(fetch_failure(shown, fetch_sentences::kTooLong));
        period_start = now;
        period_bytes = 0;
      }
    }
  }

  // The request's options: its call's state for the status callback, no redirect, cookie or
  // authentication of WinHTTP's own, and with extra authorities our certificate check alone.
  bool prepare(HINTERNET handle, Transfer& transfer) const {
    bool ok = true;
    const auto set = [&](DWORD option, DWORD value) {
      ok = ok && ::WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
    };
    auto context = reinterpret_cast<DWORD_PTR>(&transfer);
    ok = ::WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) != FALSE;
    set(WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    // The head's bound, as the libcurl fetcher keeps it; a WinHTTP without the option has the watchdog.
    DWORD head_bytes = kMaxHeadBytes;
    ::WinHttpSetOption(handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_bytes, sizeof head_bytes);
    set(WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION);
    if (authorities_.any()) {
      set(WINHTTP_OPTION_SECURITY_FLAGS, SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                                             SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                             SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE);
    }
    return ok;
  }

  static std::unexpected<std::string> failure(DWORD error, Stage stage, const std::string& host, bool through_proxy,
                                              const Transfer& transfer) {
    switch (error) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return std::unexpected(
            reach_failure(host, through_proxy ? fetch_sentences::kNoProxy : fetch_sentences::kNoHost));
      case ERROR_WINHTTP_CANNOT_CONNECT:
        return std::unexpected(reach_failure(host, fetch_sentences::kRefused));
      case ERROR_WINHTTP_TIMEOUT:
      case WSAETIMEDOUT:
        return std::unexpected(stage == Stage::kConnecting ? reach_failure(host, fetch_sentences::kTimedOut)
                                                           : fetch_failure(host, fetch_sentences::kTooLong));
      case ERROR_WINHTTP_SECURE_FAILURE:
      case ERROR_WINHTTP_SECURE_INVALID_CA:
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      case ERROR_WINHTTP_SECURE_INVALID_CERT:
        return std::unexpected(reach_failure(host, fetch_sentences::kCertificate));
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        // Wine reports a refused certificate this way too, with the reason in the secure-failure report.
        return std::unexpected(reach_failure(host, (transfer.secure_failure & kCertificateFailureFlags) != 0
                                                       ? fetch_sentences::kCertificate
                                                       : fetch_sentences::kNoSecureConnection));
      case ERROR_WINHTTP_CONNECTION_ERROR:
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        if (stage == Stage::kConnecting && through_proxy) {
          return std::unexpected(reach_failure(host, fetch_sentences::kProxyRefused));
        }
        // Wine reports a connection closed before any answer as an invalid answer.
        if (error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE &&
            (stage != Stage::kWaiting || transfer.response_bytes > 0)) {
          return std::unexpected(fetch_failure(host, fetch_sentences::kNotHttp));
        }
        return std::unexpected(
            fetch_failure(host, stage == Stage::kReading ? fetch_sentences::kBrokeOff : fetch_sentences::kNoAnswer));
      case ERROR_INSUFFICIENT_BUFFER:
        // Wine's answer to a chunk size that is not hexadecimal, while the body is read.
        if (stage != Stage::kReading) break;
        return std::unexpected(fetch_failure(host, fetch_sentences::kBrokeOff));
      case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
      case ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW:
        return std::unexpected(fetch_failure(host, fetch_sentences::kBrokeOff));
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::unexpected(fetch_failure(host, fetch_sentences::kOutOfMemory));
      default:
        break;
    }
    return std::unexpected(fetch_failure(host, "the transfer failed (WinHTTP error " + std::to_string(error) + ")"));
  }

  // Our check of the certificate of the server `request` is talking to (winhttp_certificates.h).
  bool certificate_trusted(HINTERNET request, const std::string& host) const {
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof server;
    if (::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) == FALSE ||
        server == nullptr) {
      return false;
    }
    const bool trusted = authorities_.trusts(server, host);
    ::CertFreeCertificateContext(server);
    return trusted;
  }

  FetchOptions options_;
  std::string proxy_;
  std::string no_proxy_;
  ExtraAuthorities authorities_;
  HINTERNET direct_ = nullptr;
  HINTERNET proxied_ = nullptr;
};

}  // namespace

std::unique_ptr<Fetcher> make_winhttp_fetcher(std::string extra_ca_pem, FetchOptions options) {
  return std::make_unique<WinHttpFetcher>(extra_ca_pem, options);
}

std::unique_ptr<Fetcher> make_system_fetcher(std::string extra_ca_pem, FetchOptions options) {
  return make_winhttp_fetcher(std::move(extra_ca_pem), options);
}

}  // namespace quillbeat
