// The page files' answers and the navigation rule without a window: a small set of files packed in
// the test, asked for by address.
#include "lib/host/page_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

// There is no slash at the end: the paths in the file table begin with one, so origin and path
// join directly into an address.
constexpr std::string_view kOrigin = "quillbeat://localhost";
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self' 'sha256-abc'";

// Packs bytes into one complete Brotli stream. The buffer starts at the encoder's worst-case size
// for that input, because the one-shot call fails when the output does not fit.
std::string brotli(const std::string& bytes) {
  std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  // Goes in as the room available and comes back as the number of bytes written.
  std::size_t size = packed.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(packed.data())));
  // Without this cut the zero bytes left in the buffer would follow the stream, and the file would
  // count as damaged, as kTrailing does.
  packed.resize(size);
  return packed;
}

// These strings are built at start-up in the order they stand here, so each source must stay above
// what is packed or cut from it: kIndex, then kPackedIndex, then kTruncated and kTrailing.
const std::string kIndex = "<!doctype html><title>t</title>\n";
// The 8 bytes of the PNG signature and 40 zero bytes, 48 in all, so a body cut short at a zero
// byte would not match.
const std::string kIcon = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
const std::string kPackedIndex = brotli(kIndex);
const std::string kPackedIcon = brotli(kIcon);
// A single repeated letter packs very small, so what makes this file too large is its unpacked
// size, one byte over the limit. kPackedLargest sits exactly on the limit and must still be
// served.
const std::string kPackedTooLarge = brotli(std::string(kMaxPageFileBytes + 1, 'a'));
const std::string kPackedLargest = brotli(std::string(kMaxPageFileBytes, 'a'));
// Two bytes are missing at the end, so the stream breaks off before it is finished.
const std::string kTruncated = kPackedIndex.substr(0, kPackedIndex.size() - 2);
// A whole stream with one byte too many: unpacking the first part is not enough, the input must be
// used up.
const std::string kTrailing = kPackedIndex + "x";

// Maps each path to its file. The last entry holds script text that was not packed, which the
// server must report as damaged instead of sending it as it is.
PageFiles files() {
  const PageFile table[] = {
      {"/index.html", "text/html; charset=utf-8", kPackedIndex},
      {"/icons/x.png", "image/png", kPackedIcon},
      {"/largest.css", "text/css; charset=utf-8", kPackedLargest},
      {"/too-large.css", "text/css; charset=utf-8", kPackedTooLarge},
      {"/truncated.js", "text/javascript; charset=utf-8", kTruncated},
      {"/trailing.js", "text/javascript; charset=utf-8", kTrailing},
      {"/plain.js", "text/javascript; charset=utf-8", "window.a = 1;"},
  };
  PageFiles by_path;
  for (const PageFile& file : table) by_path.emplace(file.path, file);
  return by_path;
}

// What one address must give. The content type is checked twice, as the answer's own field and as
// the value of its first header.
struct Request {
  std::string address;
  unsigned status;
  std::string_view reason;
  std::string content_type;
  std::string body;
};

// A query or a fragment is dropped before the lookup; apart from that the path must match a table
// key exactly. Nothing is normalised: a doubled slash, a dot segment, other letter case and %78 in
// place of x all give 404. An address outside the origin gives 404 as well. A file that is found
// but cannot be unpacked gives 500 and names its path.
TEST(PageServer, AnswersEveryAddressWithItsFileOrARefusalUnderThePolicy) {
  const PageFiles packed = files();
  const PageServer server(std::string(kOrigin), packed, std::string(kPolicy));
  const std::string not_found = "Not found.";
  const std::string plain = "text/plain; charset=utf-8";
  const Request cases[] = {
      {"quillbeat://localhost/index.html", 200, "OK", "text/html; charset=utf-8", kIndex},
      {"quillbeat://localhost/index.html?x=1", 200, "OK", "text/html; charset=utf-8", kIndex},
      {"quillbeat://localhost/index.html#top", 200, "OK", "text/html; charset=utf-8", kIndex},
      {"quillbeat://localhost/icons/x.png", 200, "OK", "image/png", kIcon},
      {"quillbeat://localhost/largest.css", 200, "OK", "text/css; charset=utf-8", std::string(kMaxPageFileBytes, 'a')},
      {"quillbeat://localhost/nope.js", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost/", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost/icons/", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost/ICONS/x.png", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost/index.htm", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost//index.html", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost/./index.html", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost/icons/%78.png", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost/bridge.js", 404, "Not Found", plain, not_found},
      {"quillbeat://localhostx/index.html", 404, "Not Found", plain, not_found},
      {"quillbeat://other/index.html", 404, "Not Found", plain, not_found},
      {"https://localhost/index.html", 404, "Not Found", plain, not_found},
      {"/index.html", 404, "Not Found", plain, not_found},
      {"", 404, "Not Found", plain, not_found},
      {"quillbeat://localhost/too-large.css", 500, "Internal Server Error", plain,
       "The page file /too-large.css is damaged."},
      {"quillbeat://localhost/truncated.js", 500, "Internal Server Error", plain,
       "The page file /truncated.js is damaged."},
      {"quillbeat://localhost/trailing.js", 500, "Internal Server Error", plain,
       "The page file /trailing.js is damaged."},
      {"quillbeat://localhost/plain.js", 500, "Internal Server Error", plain, "The page file /plain.js is damaged."},
  };
  for (const auto& [address, status, reason, content_type, body] : cases) {
    const PageAnswer answer = server.answer(address);
    EXPECT_EQ(answer.status, status) << address;
    EXPECT_EQ(answer.reason, reason) << address;
    EXPECT_EQ(answer.content_type, content_type) << address;
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both bodies on a mismatch,
    // and the largest has kMaxPageFileBytes letters. The message gives the size instead.
    EXPECT_TRUE(answer.body == body) << address << " body of " << answer.body.size() << " bytes";
    // Must stop the test on a wrong count, since the lines below index three headers in a fixed
    // order. Refusals carry the same three as files do.
    ASSERT_EQ(answer.headers.size(), 3u) << address;
    EXPECT_EQ(answer.headers[0].name, "Content-Type");
    EXPECT_EQ(answer.headers[0].value, content_type) << address;
    EXPECT_EQ(answer.headers[1].name, "Content-Security-Policy");
    EXPECT_EQ(answer.headers[1].value, kPolicy) << address;
    EXPECT_EQ(answer.headers[2].name, "X-Content-Type-Options");
    // This value tells the web view to keep to the declared content type instead of guessing one
    // from the body.
    EXPECT_EQ(answer.headers[2].value, "nosniff") << address;
  }
}

TEST(PageServer, GivesTheAddressOfAFile) {
  const PageFiles packed = files();
  const PageServer server(std::string(kOrigin), packed, std::string(kPolicy));
  EXPECT_EQ(server.address_of("/index.html"), "quillbeat://localhost/index.html");
  // Goes the whole way round: the address the server gives out must be one it answers itself.
  EXPECT_EQ(server.answer(server.address_of("/index.html")).status, 200u);
}

struct Navigation {
  NavigationKind kind;
  std::string address;
  NavigationDecision decision;
};

// A move in the same view is allowed when the address begins with the origin and a slash. The file
// need not exist: nope.html is allowed here, and finding it missing is left to answer, which gives
// 404. A new window is refused even for the page's own files.
TEST(PageServer, KeepsThePageOnItsOwnFiles) {
  const PageFiles packed = files();
  const PageServer server(std::string(kOrigin), packed, std::string(kPolicy));
  constexpr auto kSame = NavigationKind::kSameView;
  constexpr auto kNew = NavigationKind::kNewWindow;
  constexpr auto kAllow = NavigationDecision::kAllow;
  constexpr auto kRefuse = NavigationDecision::kRefuse;
  // The slash after the origin decides the near misses: localhostx and localhost.evil both begin
  // with the origin's text, but the next character is not a slash. The bare origin is refused for
  // the same reason.
  const Navigation cases[] = {
      {kSame, "quillbeat://localhost/index.html", kAllow},
      {kSame, "quillbeat://localhost/index.html#settings", kAllow},
      {kSame, "quillbeat://localhost/nope.html", kAllow},
      {kSame, "quillbeat://localhost", kRefuse},
      {kSame, "quillbeat://localhost.evil/index.html", kRefuse},
      {kSame, "quillbeat://localhostx/index.html", kRefuse},
      {kSame, "https://quillbeat.app/", kRefuse},
      {kSame, "http://127.0.0.1:8080/away.js", kRefuse},
      {kSame, "about:blank", kRefuse},
      {kSame, "javascript:alert(1)", kRefuse},
      {kSame, "", kRefuse},
      {kNew, "quillbeat://localhost/index.html", kRefuse},
      {kNew, "https://quillbeat.app/", kRefuse},
      {kNew, "", kRefuse},
  };
  for (const auto& [kind, address, decision] : cases) {
    // The label is added because the same address appears under both kinds with different
    // decisions.
    EXPECT_EQ(server.decide(kind, address), decision) << (kind == kSame ? "same view " : "new window ") << address;
  }
}

}  // namespace
}  // namespace quillbeat
