// SHA-256 as manifests sign it: the published test vectors in lower-case hexadecimal, whether the bytes
// arrive whole or in pieces.
#include "core/trust/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace quillbeat {
namespace {

TEST(Sha256, GivesThePublishedDigestsWholeOrInPieces) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size() << " bytes whole";
    Sha256 hash;
    for (std::size_t at = 0; at < c.input.size(); at += 7) hash.add(std::string_view(c.input).substr(at, 7));
    EXPECT_EQ(hash.finish(), c.digest) << c.input.size() << " bytes in pieces of 7";
  }
}

}  // namespace
}  // namespace quillbeat
