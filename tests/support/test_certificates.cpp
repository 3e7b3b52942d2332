/*
 * Builds X.509 certificates field by field with OpenSSL and writes them and their keys as PEM
 * text. Each identity starts with a new P-256 key; its certificate is then signed by that same key
 * for an authority, or by the issuer's key for a server. The shared server identity asks for the
 * shared authority, so whichever is wanted first, the authority is made before it. A failed check
 * throws, naming the step.
 */
#include "support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace quillbeat::testing {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key != nullptr, "key generation failed");
  return key;
}

// The value is in OpenSSL's configuration syntax. The context supplies the certificates that
// "hash" and "keyid" are worked out from, so the subject's public key must already be set.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "extension refused");
  require(X509_add_ext(cert, extension, -1) == 1, "extension not added");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, signed by `issuer` (null for a self-signed authority,
// signed by `key` itself) with a serial number of its own; a server certificate names `alt_names`.
X509* make_certificate(EVP_PKEY* key, const std::string& common_name, const Identity* issuer,
                       const std::string& alt_names, Validity validity) {
  // Atomic, so threads making certificates at once draw different numbers: 1, then 2, and so on.
  static std::atomic<long> serial{1};
  X509* cert = X509_new();
  require(cert != nullptr, "out of memory");
  require(X509_set_version(cert, X509_VERSION_3) == 1, "version");
  require(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++) == 1, "serial");
  if (validity == Validity::kExpired) {
    // Both ends are fixed in the past, so the certificate is expired whatever day the test runs.
    require(ASN1_TIME_set_string(X509_getm_notBefore(cert), "20200101000000Z") == 1, "start");
    require(ASN1_TIME_set_string(X509_getm_notAfter(cert), "20200201000000Z") == 1, "end");
  } else {
    // An hour back, so a clock a little behind still finds it valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  }
  require(X509_set_pubkey(cert, key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert);
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
          "subject");
  // A self-signed certificate takes its own subject as issuer, so the common name has to be in
  // place by now.
  require(X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer->certificate) : name) == 1,
          "issuer");
  X509* signer = issuer != nullptr ? issuer->certificate : cert;
  // The subject key identifier goes first: when the certificate is its own signer, the authority
  // key identifier is read from the one just added.
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (issuer == nullptr) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, alt_names.c_str());
  }
  // Signing comes last because the signature covers every field and extension above. X509_sign
  // returns the signature's length, hence the test for more than 0.
  require(X509_sign(cert, issuer != nullptr ? issuer->key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

// Copies the text out, as the bytes belong to the BIO and go when it is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

Identity make_authority(const std::string& name) {
  Identity made{.certificate = nullptr, .key = make_key()};
  made.certificate = make_certificate(made.key, name, nullptr, "", Validity::kCurrent);
  return made;
}

Identity issue(const Identity& authority, const std::string& alt_names, Validity validity) {
  Identity made{.certificate = nullptr, .key = make_key()};
  made.certificate = make_certificate(made.key, "quillbeat test server", &authority, alt_names, validity);
  return made;
}

const Identity& test_authority() {
  static const Identity made = make_authority("Quillbeat Test Authority");
  return made;
}

// A local static is initialised once even when threads race here; if making it throws, the next
// call tries again.
const Identity& test_server_identity() {
  static const Identity made = issue(test_authority(), "IP:127.0.0.1,DNS:localhost");
  return made;
}

std::string certificate_pem(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  require(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM writing");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // With no cipher or passphrase given, the private key is written unencrypted.
  require(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM writing");
  return bio_text(bio.get());
}

}  // namespace quillbeat::testing
