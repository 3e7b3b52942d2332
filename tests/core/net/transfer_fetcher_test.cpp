// The rules fetch and download share on every fetcher, through a fetcher whose transfer hands the
// receiver the chunks a case gives and records what it was asked and told.
#include "core/net/transfer_fetcher.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

// Comparable with an expected of any value type, so it serves both as transfer's return value and
// as the wanted result in EXPECT_EQ.
std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

// Plays the part of the network under the base class's fetch and download, which end up in
// transfer. The records build up in the object, so each case makes a fetcher of its own.
class ChunkFetcher final : public TransferFetcher {
 public:
  explicit ChunkFetcher(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}

  From asked;                          // the From the transfer was given
  std::vector<Receiver::Taken> taken;  // what the receiver said of each chunk handed to it
  bool answer_told = true;

 private:
  std::expected<void, std::string> transfer(const std::string&, const From& from, Receiver& receiver) override {
    asked = from;
    // The answer is passed as a function that makes it, not as a value. The second call below
    // passes one that throws, so a receiver that ran it again would get no answer from it.
    answer_told =
        receiver.tell_answer([] { return Fetcher::Answer{.status = 200, .content_range = "", .validator = "\"v1\""}; });
    // Told twice, the sink hears of it once.
    if (!receiver.tell_answer([]() -> Fetcher::Answer { throw std::runtime_error("never made"); })) {
      return error("told twice");
    }
    if (!answer_told) return error("the answer was refused");
    for (const std::string& chunk : chunks_) {
      // Recorded before it is examined, so the verdict that ends the transfer is in the list too.
      taken.push_back(receiver.take(chunk));
      // A full receiver has all it wants, so the transfer ends as a success; a stopped one, below,
      // ends it as an error.
      if (taken.back() == Receiver::Taken::kFull) return {};
      if (taken.back() != Receiver::Taken::kMore) return error("ended by its receiver");
    }
    return {};
  }

  std::vector<std::string> chunks_;
};

using Taken = Receiver::Taken;

// The one byte past the limit lets a caller tell a body of exactly the limit from a longer one.
// With limit 4, "abc" leaves room for two of five bytes, so "def" is cut to "de", the receiver is
// full and "ghi" is never handed over. With the largest size_t, limit plus one would wrap to 0,
// and the body must still arrive whole.
TEST(TransferFetcher, FetchHoldsTheBodyUpToLimitPlusOneBytes) {
  const struct {
    std::size_t limit;
    std::vector<std::string> chunks;
    std::string want;
    std::vector<Taken> taken;
  } cases[] = {
      {10, {"abc", "def"}, "abcdef", {Taken::kMore, Taken::kMore}},
      {5, {"abc", "def"}, "abcdef", {Taken::kMore, Taken::kFull}},
      {4, {"abc", "def", "ghi"}, "abcde", {Taken::kMore, Taken::kFull}},
      {0, {"abc"}, "a", {Taken::kFull}},
      {0, {}, "", {}},
      {std::numeric_limits<std::size_t>::max(), {"abc", "def"}, "abcdef", {Taken::kMore, Taken::kMore}},
  };
  for (const auto& c : cases) {
    ChunkFetcher fetcher(c.chunks);
    EXPECT_EQ(fetcher.fetch("https://example.test/", c.limit), c.want) << "limit " << c.limit;
    EXPECT_EQ(fetcher.taken, c.taken) << "limit " << c.limit;
    EXPECT_EQ(fetcher.asked.first_byte, 0u);
  }
}

TEST(TransferFetcher, DownloadHandsEveryChunkOnInOrderAfterTheAnswerOnce) {
  // The empty chunk in the middle must not be taken for the end of the body: it gets kMore like
  // the others.
  ChunkFetcher fetcher({"abc", "", "def"});
  std::vector<Fetcher::Answer> answers;
  std::string got;
  const auto done = fetcher.download(
      "https://example.test/", {},
      [&](const Fetcher::Answer& answer) {
        answers.push_back(answer);
        return true;
      },
      [&](std::string_view chunk) {
        // Checked inside the sink, because a count taken after the download could not show that
        // the answer came before the first chunk.
        EXPECT_EQ(answers.size(), 1u);
        got += chunk;
        return true;
      });
  EXPECT_TRUE(done.has_value());
  EXPECT_EQ(got, "abcdef");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].validator, "\"v1\"");
  EXPECT_EQ(fetcher.taken, (std::vector<Taken>{Taken::kMore, Taken::kMore, Taken::kMore}));
}

TEST(TransferFetcher, ASinkThatSaysNoOrThrowsStopsTheDownloadAndIsNotCalledAgain) {
  const struct {
    std::string name;
    std::function<bool(const Fetcher::Answer&)> answer;
    // With call < 1 the first chunk is accepted and the second refused, which makes two calls;
    // "ghi" never reaches the sink. A refused answer means no chunk call at all.
    std::function<bool(std::size_t call)> more;  // given how many calls came before
    std::size_t want_calls;
  } cases[] = {
      {"a chunk sink that answers false", [](const Fetcher::Answer&) { return true; },
       [](std::size_t call) { return call < 1; }, 2},
      {"a chunk sink that throws", [](const Fetcher::Answer&) { return true; },
       [](std::size_t call) {
         if (call >= 1) throw std::runtime_error("the disk is full");
         return true;
       },
       2},
      {"an answer sink that answers false", [](const Fetcher::Answer&) { return false; },
       [](std::size_t) { return true; }, 0},
      {"an answer sink that throws", [](const Fetcher::Answer&) -> bool { throw std::runtime_error("no room"); },
       [](std::size_t) { return true; }, 0},
  };
  for (const auto& c : cases) {
    ChunkFetcher fetcher({"abc", "def", "ghi"});
    std::size_t calls = 0;
    // calls++ is evaluated before c.more runs, so a call that throws is counted as well.
    const auto done =
        fetcher.download("https://example.test/", {}, c.answer, [&](std::string_view) { return c.more(calls++); });
    // The same sentence for a refusal and for an exception: neither the exception's text nor the
    // error transfer returned comes through.
    EXPECT_EQ(done, error("The download was stopped.")) << c.name;
    EXPECT_EQ(calls, c.want_calls) << c.name;
  }
  // Once stopped, a receiver says so without asking the sink again.
  const Fetcher::AnswerSink yes = [](const Fetcher::Answer&) { return true; };
  std::size_t calls = 0;
  // Answers false for its first five calls, so a receiver that wrongly asked again would still be
  // stopped, but the count would give it away.
  const Fetcher::ChunkSink no = [&](std::string_view) { return ++calls > 5; };
  Receiver receiver(yes, no);
  EXPECT_EQ(receiver.take("abc"), Taken::kStopped);
  EXPECT_EQ(receiver.take(""), Taken::kStopped);
  EXPECT_EQ(calls, 1u);
  EXPECT_TRUE(receiver.stopped());
}

// The offset and the validator stand or fall together: if either is unusable, the transfer is
// asked for the whole body from byte 0. An offset without a validator could join bytes of two
// different versions, and a line break in the validator would start a header of its own. The
// download still succeeds in each case, so a caller cannot take success to mean that its offset
// was used.
TEST(TransferFetcher, DownloadAsksForAPartOnlyWithAPlainValidator) {
  // The first byte and the validator as members of their own: a Fetcher::From in the table trips a
  // false "may be used uninitialized" in g++ 12's optimised build.
  const struct {
    std::uint64_t first_byte;
    std::string validator;
    std::uint64_t want_first_byte;
    std::string want_validator;
  } cases[] = {
      {100, "\"v1\"", 100, "\"v1\""},
      {100, "Tue, 05 Jan 2027 00:00:00 GMT", 100, "Tue, 05 Jan 2027 00:00:00 GMT"},
      {0, "\"v1\"", 0, ""},
      {100, "", 0, ""},
      {100, "\"v1\"\r\nX-Injected: 1", 0, ""},
      {100, " \"v1\"", 0, ""},
      {100, std::string(Fetcher::kMaxHeaderValue + 1, 'v'), 0, ""},
  };
  for (const auto& c : cases) {
    ChunkFetcher fetcher({"abc"});
    const Fetcher::From from{.first_byte = c.first_byte, .validator = c.validator};
    const auto done = fetcher.download(
        "https://example.test/", from, [](const Fetcher::Answer&) { return true; },
        [](std::string_view) { return true; });
    EXPECT_TRUE(done.has_value()) << c.validator;
    EXPECT_EQ(fetcher.asked.first_byte, c.want_first_byte) << c.validator;
    EXPECT_EQ(fetcher.asked.validator, c.want_validator) << c.validator;
  }
}

}  // namespace
}  // namespace quillbeat
