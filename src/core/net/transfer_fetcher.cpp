/*
 * Fetch and download each build a Receiver on the stack, run the derived class's transfer with it,
 * then turn what it holds into the result. The transfer feeds take(), whose return value says
 * whether to go on. Sinks are kept by address, so they must outlive the Receiver.
 */
#include "core/net/transfer_fetcher.h"

#include "core/net/fetch_sentences.h"

#include <limits>
#include <new>
#include <utility>

namespace quillbeat {

// The extra byte tells a body of exactly the limit from a longer one: limit 10 gives capacity 11.
// The largest limit stays as it is, since adding 1 would wrap to 0.
Receiver::Receiver(std::size_t limit)
    : capacity_(limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1) {}

Receiver::Receiver(const Fetcher::AnswerSink& answer, const Fetcher::ChunkSink& sink)
    : answer_(&answer), sink_(&sink) {}

Receiver::Taken Receiver::take(std::string_view chunk) noexcept {
  if (sink_ != nullptr) {
    if (stopped_) return Taken::kStopped;
    try {
      if ((*sink_)(chunk)) return Taken::kMore;
    } catch (...) {
    }
    stopped_ = true;
    return Taken::kStopped;
  }
  try {
    // A chunk larger than the room left is cut, so body_ never passes capacity_ and room() cannot
    // underflow.
    body_.append(chunk.substr(0, room()));
  } catch (const std::bad_alloc&) {
    return Taken::kOutOfMemory;
  }
  return body_.size() < capacity_ ? Taken::kMore : Taken::kFull;
}

std::size_t Receiver::room() const {
  return sink_ != nullptr ? std::numeric_limits<std::size_t>::max() : capacity_ - body_.size();
}

std::expected<std::string, std::string> TransferFetcher::fetch(const std::string& address, std::size_t limit) {
  Receiver receiver(limit);
  const auto done = transfer(address, From{}, receiver);
  if (!done) return std::unexpected(done.error());
  return std::move(receiver.body());
}

std::expected<void, std::string> TransferFetcher::download(const std::string& address, const From& from,
                                                           const AnswerSink& answer, const ChunkSink& sink) {
  Receiver receiver(answer, sink);
  // The rest of a body, only while it is still the one the validator names.
  const bool part = from.first_byte > 0 && plain_validator(from.validator);
  const auto done = transfer(address, part ? from : From{}, receiver);
  // Checked before `done`, so a stop wins even if the transfer reported success or another
  // failure.
  if (receiver.stopped()) return std::unexpected(std::string(fetch_sentences::kDownloadStopped));
  return done;
}

}  // namespace quillbeat
