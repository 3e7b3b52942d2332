// Ed25519 keys that tests make on the spot to sign catalogues, manifests and details, and raw messages.
// A SigningKey may be used from several threads at once once made.
#pragma once

#include "core/text/json.h"

#include <memory>
#include <string>
#include <string_view>

namespace quillbeat::testing {

class SigningKey {
 public:
  // A fresh random Ed25519 key pair. Aborts the test program if OpenSSL cannot make one.
  SigningKey();

  // Base64 of the 32 public bytes (44 characters), the verification key text.
  const std::string& public_key() const;
  // The private key as PKCS#8 PEM, as `quillbeat-sign keygen` writes it.
  std::string private_pem() const;
  // Base64 of the 64-byte signature of `message` (88 characters).
  std::string sign_base64(std::string_view message) const;
  // {"payload":…,"signature":…} on one line, the signature made over canonical_json(payload).
  std::string envelope(const Json& payload) const;

 private:
  std::shared_ptr<void> key_;
  std::string public_key_;
};

}  // namespace quillbeat::testing
