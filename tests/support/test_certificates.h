// Certificates for the tests' HTTPS servers, made with OpenSSL at run time: the process's test
// authority ("Quillbeat Test Authority"), the certificate it issues for 127.0.0.1 and localhost, and
// for the fetchers' certificate checks other authorities and the certificates they issue. Everything
// made is kept for the life of the process. Safe from any thread.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace quillbeat::testing {

// A certificate and its private key.
struct Identity {
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
};

// The authority every test trusts, and the certificate it issued for 127.0.0.1 and localhost; made
// once on first use.
[[nodiscard]] const Identity& test_authority();
[[nodiscard]] const Identity& test_server_identity();

// A new self-signed authority named `name`: a name may repeat another authority's, with another key.
[[nodiscard]] Identity make_authority(const std::string& name);

// A server certificate issued by `authority` for `alt_names` (openssl's form: "DNS:localhost,IP:127.0.0.1"),
// valid from an hour ago for a week, or (kExpired) only in January 2020.
enum class Validity { kCurrent, kExpired };
[[nodiscard]] Identity issue(const Identity& authority, const std::string& alt_names,
                             Validity validity = Validity::kCurrent);

// PEM text of a certificate and of a private key.
[[nodiscard]] std::string certificate_pem(X509* certificate);
[[nodiscard]] std::string key_pem(EVP_PKEY* key);

}  // namespace quillbeat::testing
