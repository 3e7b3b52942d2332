// Sha256 and sha512 on Windows' CNG (BCrypt). Each algorithm is opened once and shared: CNG lets any
// number of threads make hash objects from one algorithm handle.
#include "core/trust/sha256.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

namespace quillbeat {
namespace {

BCRYPT_ALG_HANDLE open_algorithm(const wchar_t* name) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0) != 0) return nullptr;
  return algorithm;
}

// The static local is set up once even when several threads arrive together. A failed open is kept
// as null, and create_hash then gives no hash.
BCRYPT_ALG_HANDLE sha256_algorithm() {
  static const BCRYPT_ALG_HANDLE algorithm = open_algorithm(BCRYPT_SHA256_ALGORITHM);
  return algorithm;
}

BCRYPT_ALG_HANDLE sha512_algorithm() {
  static const BCRYPT_ALG_HANDLE algorithm = open_algorithm(BCRYPT_SHA512_ALGORITHM);
  return algorithm;
}

struct HashDeleter {
  void operator()(void* hash) const { BCryptDestroyHash(hash); }
};
using HashHandle = std::unique_ptr<void, HashDeleter>;

HashHandle create_hash(BCRYPT_ALG_HANDLE algorithm) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With null and 0 for the object buffer CNG allocates the hash's memory itself, and with no
  // secret given it makes a plain hash, not an HMAC.
  if (algorithm == nullptr || BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) return nullptr;
  return HashHandle(hash);
}

// BCryptHashData takes at most 4 GiB a call.
bool hash_data(const HashHandle& hash, std::string_view bytes) {
  // 1 GiB keeps each piece's size within ULONG: 2.5 GiB goes in as 1, 1 and 0.5 GiB. Empty input
  // skips the loop and counts as success.
  constexpr std::size_t kMostAtOnce = 1u << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kMostAtOnce) {
    const std::string_view piece = bytes.substr(at, kMostAtOnce);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data()));
    if (BCryptHashData(hash.get(), data, static_cast<ULONG>(piece.size()), 0) != 0) return false;
  }
  return true;
}

}  // namespace

struct Sha256::State {
  HashHandle hash;
  bool valid = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->hash = create_hash(sha256_algorithm());
  state_->valid = state_->hash != nullptr;
}

Sha256::~Sha256() = default;

// Once valid is false, && skips hash_data, so a later piece can't hide an earlier failure and a
// null hash is never used.
void Sha256::add(std::string_view bytes) { state_->valid = state_->valid && hash_data(state_->hash, bytes); }

std::optional<std::array<std::uint8_t, 32>> Sha256::finish_digest() {
  std::array<std::uint8_t, 32> digest{};
  if (!state_->valid || BCryptFinishHash(state_->hash.get(), digest.data(), digest.size(), 0) != 0) {
    return std::nullopt;
  }
  // A finished hash object takes no more data, so later adds are skipped and a second
  // finish_digest gives nothing.
  state_->valid = false;
  return digest;
}

std::optional<std::array<std::uint8_t, 64>> sha512(std::initializer_list<std::string_view> parts) {
  const HashHandle hash = create_hash(sha512_algorithm());
  if (!hash) return std::nullopt;
  // The parts form one stream: "ab" then "c" gives the digest of "abc".
  for (const std::string_view part : parts) {
    if (!hash_data(hash, part)) return std::nullopt;
  }
  std::array<std::uint8_t, 64> digest{};
  if (BCryptFinishHash(hash.get(), digest.data(), digest.size(), 0) != 0) return std::nullopt;
  return digest;
}

}  // namespace quillbeat
