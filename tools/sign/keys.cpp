#include "commands.h"

#include "core/text/base64.h"
#include "core/trust/ed25519.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

namespace quillbeat::sign {
namespace {

// Refuses every pass phrase prompt: keys for this tool are stored unencrypted, and a prompt would hang
// a script.
int no_pass_phrase(char*, int, int, void*) { return 0; }

// The null cipher and pass phrase arguments make OpenSSL write the key unencrypted, the only form
// load_private_key accepts.
std::expected<std::string, std::string> private_pem(EVP_PKEY* key) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected("cannot write the key as PEM");
  }
  // The bytes still belong to `bio`, so they are copied into the result before it is freed.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Creates `path` with mode 0600 and writes `bytes`; refuses a path that already exists, link or not.
std::expected<void, std::string> write_new_private_file(const std::string& path, std::string_view bytes) {
  // O_EXCL makes the test for an existing path and the creation a single step, so no other process
  // can put a file there in between.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    if (errno == EEXIST) return std::unexpected(path + " already exists; a key file is never overwritten");
    return std::unexpected("cannot create " + path + ": " + std::strerror(errno));
  }
  // The process umask may have taken bits away; the key file is exactly owner read and write.
  bool written = ::fchmod(descriptor, 0600) == 0;
  // One write may take only part of the bytes; the loop drops what was taken and goes on with the
  // rest. A count of 0 is treated as a failure, so the loop cannot spin.
  while (written && !bytes.empty()) {
    const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  const int write_error = errno;
  // close stands first in the expression so that the descriptor is released even when the writing
  // has already failed.
  written = ::close(descriptor) == 0 && written;
  if (!written) {
    ::unlink(path.c_str());
    return std::unexpected("cannot write " + path + ": " + std::strerror(write_error));
  }
  return {};
}

bool is_key_of_order_l(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  return EVP_PKEY_get_raw_public_key(key, raw.data(), &length) == 1 && length == raw.size() &&
         is_ed25519_key_of_order_l(raw);
}

}  // namespace

std::expected<PrivateKey, std::string> load_private_key(std::string_view path) {
  const auto text = read_key_file(path, kKeyFileLimit);
  if (!text) return std::unexpected(text.error());
  if (text->size() > kKeyFileLimit) return std::unexpected(std::string(path) + " is too large to be a key file");
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())),
                                                      &BIO_free);
  PrivateKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &no_pass_phrase, nullptr) : nullptr, &EVP_PKEY_free);
  if (!key) return std::unexpected(std::string(path) + " does not hold an unencrypted PEM private key");
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return std::unexpected(std::string(path) + " holds a private key that is not Ed25519");
  }
  return key;
}

// Empty text means that the raw key could not be read or was not 32 bytes long.
std::string public_key_text(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size()) return {};
  return encode_base64(raw);
}

int run_keygen(Arguments arguments) {
  if (arguments.size() != 1) return kExitUsage;
  const std::string path(arguments[0]);
  const PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) return fail("cannot make an Ed25519 key");
  // A key made from a secret is [a]B and so of order L; checked as the program checks it all the same,
  // since a key of small order would take signatures made without any private key.
  if (!is_key_of_order_l(key.get())) return fail("the new key is not of order L; nothing was written");
  const auto pem = private_pem(key.get());
  if (!pem) return fail(pem.error());
  if (const auto written = write_new_private_file(path, *pem); !written) return fail(written.error());
  std::cout << public_key_text(key.get()) << '\n';
  return kExitSuccess;
}

int run_public_key(Arguments arguments) {
  if (arguments.size() != 1) return kExitUsage;
  const auto key = load_private_key(arguments[0]);
  if (!key) return fail(key.error());
  const std::string text = public_key_text(key->get());
  if (text.empty()) return fail("cannot read the public key");
  std::cout << text << '\n';
  return kExitSuccess;
}

}  // namespace quillbeat::sign
