// What fetch and download mean on every fetcher, written once: a fetch holds the body up to limit + 1
// bytes, a download hands each chunk to its sink after telling its answer once, a sink that returns
// false or throws stops the transfer, and a stopped download fails with "The download was stopped.".
// A fetcher derives from TransferFetcher and implements only its transfer. A Receiver belongs to one
// call and is used by one thread at a time.
#pragma once

#include "core/net/fetch.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quillbeat {

// Where one call's body goes: held (a fetch) or handed on (a download).
class Receiver {
 public:
  // A fetch's: holds up to limit + 1 bytes (all of them for the largest limit).
  explicit Receiver(std::size_t limit);
  // A download's: tells `answer` of the answer, then each chunk to `sink`.
  Receiver(const Fetcher::AnswerSink& answer, const Fetcher::ChunkSink& sink);

  [[nodiscard]] bool download() const { return sink_ != nullptr; }

  // A download's answer, made by `make` and told to its answer sink once: false when the sink stops the
  // transfer (or throws, or `make` does). For a fetch, or once told: true, and `make` is not called.
  template <typename Make>
  [[nodiscard]] bool tell_answer(const Make& make) noexcept {
    if (answer_ == nullptr || answered_) return true;
    answered_ = true;
    try {
      if ((*answer_)(make())) return true;
    } catch (...) {
    }
    stopped_ = true;
    return false;
  }

  enum class Taken {
    kMore,        // go on
    kFull,        // a fetch holds limit + 1 bytes: enough to show the body is too long, the rest unwanted
    kStopped,     // the sink stopped the transfer (now or before: it is not called again)
    kOutOfMemory  // the body could not grow
  };
  // `chunk` held (what fits of it) or handed to the sink, which is given empty chunks too.
  [[nodiscard]] Taken take(std::string_view chunk) noexcept;
  // The bytes a fetch may still hold; no bound for a download.
  [[nodiscard]] std::size_t room() const;
  [[nodiscard]] bool stopped() const { return stopped_; }
  [[nodiscard]] std::string& body() { return body_; }

 private:
  std::size_t capacity_ = 0;
  std::string body_;
  const Fetcher::AnswerSink* answer_ = nullptr;
  const Fetcher::ChunkSink* sink_ = nullptr;
  bool answered_ = false;
  bool stopped_ = false;
};

class TransferFetcher : public Fetcher {
 public:
  [[nodiscard]] std::expected<std::string, std::string> fetch(const std::string& address, std::size_t limit) final;
  using Fetcher::download;
  [[nodiscard]] std::expected<void, std::string> download(const std::string& address, const From& from,
                                                          const AnswerSink& answer, const ChunkSink& sink) final;

 protected:
  // One call's transfer of `address` into `receiver`: a download's from `from`, which asks for a part
  // (a first byte above 0) only with a plain validator, else is From{}; a fetch's from byte 0. A body
  // cut at receiver's kFull is a success. When a sink stops it, any failure will do: download replaces it.
  [[nodiscard]] virtual std::expected<void, std::string> transfer(const std::string& address, const From& from,
                                                                  Receiver& receiver) = 0;
};

}  // namespace quillbeat
