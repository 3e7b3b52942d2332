// Ed25519 verification on libgcrypt (Debian's mingw-w64 build, linked statically).
#include "core/trust/ed25519_library.h"

#include <gcrypt.h>

#include <cstddef>
#include <memory>
#include <type_traits>

namespace quillbeat {
namespace {

// libgcrypt wants its version check before any other call, once; secure memory is for secret keys,
// and this program holds none.
bool library_ready() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

struct ExpressionDeleter {
  void operator()(gcry_sexp_t expression) const { gcry_sexp_release(expression); }
};
using Expression = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, ExpressionDeleter>;

// The message must fit the library's int length; a signed document is never near that.
constexpr std::size_t kLongestMessage = 1u << 30;

}  // namespace

bool library_verifies_ed25519(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                              std::string_view message) {
  if (!library_ready() || message.size() > kLongestMessage) return false;
  gcry_sexp_t made = nullptr;
  if (gcry_sexp_build(&made, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0) {
    return false;
  }
  const Expression public_key(made);
  if (gcry_sexp_build(&made, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  const Expression signature_value(made);
  if (gcry_sexp_build(&made, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  const Expression data(made);
  return gcry_pk_verify(signature_value.get(), data.get(), public_key.get()) == 0;
}

}  // namespace quillbeat
