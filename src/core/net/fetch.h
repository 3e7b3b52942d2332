// Fetching a document's bytes over HTTPS. The one interface the core needs from the network.
// Implementations accept any number of concurrent calls and keep no per-call state between them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillbeat {

class Fetcher {
 public:
  virtual ~Fetcher() = default;

  // The whole response body, or one sentence naming the host that a person can act on. A body
  // longer than `limit` is cut at limit + 1 bytes (so the caller can tell it was too long) and the
  // rest is never downloaded.
  [[nodiscard]] virtual std::expected<std::string, std::string> fetch(const std::string& address,
                                                                      std::size_t limit) = 0;

  // Receives a download's bytes in order as they arrive; returning false stops the transfer at once.
  // It is also given empty chunks, at least about once a second while no bytes arrive, so that a sink
  // can stop a stalled transfer too: the libcurl fetcher's come with libcurl's progress calls (more
  // often while bytes arrive), the WinHTTP fetcher's once a second from the request's watchdog thread.
  // The libcurl fetcher calls it on its transfer thread, where every other transfer of the fetcher waits
  // while it runs (the WinHTTP fetcher on the downloading thread, and those empty chunks on the
  // watchdog's, never two at once): it must be quick (write the chunk to a file, add it to a hash) and
  // must not call the fetcher. A sink that throws stops the transfer as one that returns false does.
  using ChunkSink = std::function<bool(std::string_view chunk)>;

  // Where a download begins: at byte 0, or at `first_byte` of the body the server last described with
  // `validator` (its ETag, else its Last-Modified). Then the request asks "Range: bytes={first_byte}-"
  // with "If-Range: {validator}"; a first byte of 0, or a validator that is not plain_validator, asks
  // for the whole body with neither header.
  struct From {
    std::uint64_t first_byte = 0;
    std::string validator;
  };

  // The answer of a download, told once before its first byte (for an empty body, once it ended): its
  // status (2xx; 206 for a part, which `content_range` places, as the server sent it), and the validator
  // of the body, its ETag, else its Last-Modified, as sent; empty when it sent neither. Header values
  // longer than kMaxHeaderValue bytes are given as empty. Returning false stops the transfer at once.
  struct Answer {
    int status = 200;
    std::string content_range;
    std::string validator;
  };
  using AnswerSink = std::function<bool(const Answer& answer)>;
  static constexpr std::size_t kMaxHeaderValue = 1024;

  // Streams the response body of `address` into `sink`, holding no more than one chunk in memory, after
  // telling `answer` what the answer is. The same connection rules, time-outs and messages as fetch,
  // except that no total time-out applies (a large file on a slow line is not cut off; the low-speed
  // abort still is); any status other than 2xx (a 416 too) is a failure. When a sink stops the transfer
  // the result is a failure whose text the caller replaces with its own reason.
  [[nodiscard]] virtual std::expected<void, std::string> download(const std::string& address, const From& from,
                                                                  const AnswerSink& answer, const ChunkSink& sink) = 0;

  // The whole body, whatever the answer: download from byte 0.
  [[nodiscard]] std::expected<void, std::string> download(const std::string& address, const ChunkSink& sink) {
    return download(
        address, From{}, [](const Answer&) { return true; }, sink);
  }
};

// Whether `validator` may go into a request's If-Range as it is: 1 to kMaxHeaderValue bytes of printable
// ASCII and spaces, never beginning or ending with a space.
[[nodiscard]] constexpr bool plain_validator(std::string_view validator) {
  if (validator.empty() || validator.size() > Fetcher::kMaxHeaderValue) return false;
  if (validator.front() == ' ' || validator.back() == ' ') return false;
  for (const char c : validator) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

struct FetchOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // A transfer slower than low_speed_bytes per second for low_speed_time is abandoned.
  std::size_t low_speed_bytes = 64;
  std::chrono::milliseconds low_speed_time{10'000};
  // A download (Fetcher::download) has these instead: a mirror that drips is given up rather than
  // holding an install for hours.
  std::size_t download_low_speed_bytes = 1024;
  std::chrono::milliseconds download_low_speed_time{60'000};
  int max_redirects = 5;
};

// The libcurl fetcher: HTTPS only (redirects too), certificates checked against the system store plus
// `extra_ca_pem` (PEM text, may be empty), proxies from the environment as curl reads them, any status
// other than 2xx a failure. Calls on one fetcher share connections and TLS sessions: all its transfers
// run on one thread of its own, so concurrent calls to an HTTP/2 server share one connection (calls
// beyond the streams it allows at once wait for a free one), while an HTTP/1.1 server gets a connection
// per call in flight, kept alive for later calls. Time-outs count per call, from when its request may
// go out. The thread and every connection end with the fetcher.
[[nodiscard]] std::unique_ptr<Fetcher> make_curl_fetcher(std::string extra_ca_pem, FetchOptions options = {});

// The WinHTTP fetcher, in Windows builds only: the same rules, time-outs and messages as the libcurl
// fetcher, on Windows' own HTTP stack and TLS. Certificates are checked against the system store, plus
// `extra_ca_pem` through a chain check of the fetcher's own that names the server; proxies come from the
// environment as curl reads them; HTTP/2 where Windows offers it. Each call runs on its caller's
// thread, and all calls share the connections of one WinHTTP session, which end with the fetcher.
[[nodiscard]] std::unique_ptr<Fetcher> make_winhttp_fetcher(std::string extra_ca_pem, FetchOptions options = {});

// The fetcher of the system this build is for: the WinHTTP fetcher on Windows, the libcurl one elsewhere.
[[nodiscard]] std::unique_ptr<Fetcher> make_system_fetcher(std::string extra_ca_pem, FetchOptions options = {});

}  // namespace quillbeat
