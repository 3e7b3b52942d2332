// The extra authorities in a memory store of their own; the chain is built by CryptoAPI over the
// server's certificates and those authorities, and judged by the SSL policy for the server's name.
#include "core/net/winhttp_certificates.h"

#include "core/os/wide_text.h"

// For the SSL policy's SECURITY_FLAG_IGNORE_UNKNOWN_CA, which Windows defines there.
#include <winhttp.h>

#include <array>
#include <string_view>
#include <vector>

namespace quillbeat {

// read() runs while readable_ is being initialised and sets store_, so store_ must stay declared
// before readable_; otherwise its nullptr initialiser would run later and lose the opened store.
ExtraAuthorities::ExtraAuthorities(const std::string& pem) : readable_(read(pem)) {}

ExtraAuthorities::~ExtraAuthorities() {
  if (store_ != nullptr) ::CertCloseStore(store_, 0);
}

bool ExtraAuthorities::trusts(PCCERT_CONTEXT server, const std::string& host) const {
  HCERTSTORE others = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  bool trusted = false;
  // The collection lets one handle search both our authorities and the certificates the server
  // sent. Without extra authorities only the server's store joins it. If either cannot be added,
  // the answer is false.
  if (others != nullptr && (store_ == nullptr || ::CertAddStoreToCollection(others, store_, 0, 0) != FALSE) &&
      ::CertAddStoreToCollection(others, server->hCertStore, 0, 0) != FALSE) {
    trusted = chain_trusted(server, others, host);
  }
  if (others != nullptr) ::CertCloseStore(others, 0);
  return trusted;
}

bool ExtraAuthorities::chain_trusted(PCCERT_CONTEXT server, HCERTSTORE others, const std::string& host) const {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  std::array<LPSTR, 1> usage = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usage.data();
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // Success means only that a chain was built, not that it is trusted: faults are recorded in its
  // trust status, which is read below.
  if (::CertGetCertificateChain(nullptr, server, nullptr, others, &parameters, 0, nullptr, &chain) == FALSE) {
    return false;
  }
  // An unknown or offline revocation status is forgiven; a certificate marked as revoked has a
  // different bit and still fails.
  constexpr DWORD kNoRevocationNeeded = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  bool pinned = false;
  bool usable = chain->cChain > 0;
  if (usable) {
    // Up to the first of our authorities (or along the whole chain) no certificate may carry a fault,
    // but that authority's being unknown to the system.
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    // Element 0 is the server's certificate, and each next one is its issuer. The walk ends at the
    // first authority of ours or the first fault.
    for (DWORD i = 0; i < simple.cElement && usable && !pinned; ++i) {
      const CERT_CHAIN_ELEMENT& element = *simple.rgpElement[i];
      // The server's own certificate never counts as an authority, even when it is in our store.
      pinned = i > 0 && is_authority(element.pCertContext);
      // An authority of ours at element 1 may be an untrusted root or end a partial chain, but an
      // expired one still fails, as the time bit is not forgiven.
      const DWORD forgiven =
          kNoRevocationNeeded | (pinned ? CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN : 0);
      usable = (element.TrustStatus.dwErrorStatus & ~forgiven) == 0;
    }
    // The chain's summary also covers elements above our authority. With an authority at element 1
    // under an unknown root at element 2, it reports an untrusted root, so it counts only when no
    // authority was found.
    if (!pinned && (simple.TrustStatus.dwErrorStatus & ~kNoRevocationNeeded) != 0) usable = false;
  }
  if (usable) {
    std::wstring name = os::wide(host);
    HTTPSPolicyCallbackData https{};
    https.cbSize = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    // Only the unknown authority is waived, and only for a chain that reached one of ours; the
    // policy still compares the server's name.
    https.fdwChecks = pinned ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
    https.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &https;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The call's return value says whether the policy could be checked; the verdict itself is in
    // status.dwError.
    usable = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) != FALSE &&
             status.dwError == 0;
  }
  ::CertFreeCertificateChain(chain);
  return usable;
}

bool ExtraAuthorities::is_authority(PCCERT_CONTEXT certificate) const {
  if (store_ == nullptr) return false;
  // Looks for the very same certificate, so another one that merely bears an authority's name does
  // not match.
  PCCERT_CONTEXT found =
      ::CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
  if (found == nullptr) return false;
  ::CertFreeCertificateContext(found);
  return true;
}

bool ExtraAuthorities::read(const std::string& pem) {
  // Returning before the store is opened keeps any() false, which leaves WinHTTP's own check in
  // force.
  if (pem.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  constexpr std::string_view begin = "-----BEGIN ";
  constexpr std::string_view certificate_begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view certificate_end = "-----END CERTIFICATE-----";
  // A failure further down leaves the store open: readable() is then false while any() is true,
  // and the destructor closes it.
  store_ = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (store_ == nullptr) return false;
  std::size_t count = 0;
  // Text between blocks is skipped, because the search goes on from just after the last end
  // marker.
  for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at)) {
    if (pem.compare(at, certificate_begin.size(), certificate_begin) != 0) return false;
    const std::size_t end = pem.find(certificate_end, at);
    if (end == std::string::npos) return false;
    const std::string block = pem.substr(at, end + certificate_end.size() - at);
    at = end + certificate_end.size();
    DWORD der_size = 0;
    // With no output buffer, this call only reports the size needed; the second call decodes into
    // a buffer of that size.
    if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                               &der_size, nullptr, nullptr) == FALSE) {
      return false;
    }
    std::vector<BYTE> der(der_size);
    // A certificate listed twice is no error: the one already in the store is kept, and both
    // blocks are counted.
    if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                               &der_size, nullptr, nullptr) == FALSE ||
        ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), der_size, CERT_STORE_ADD_USE_EXISTING,
                                           nullptr) == FALSE) {
      return false;
    }
    ++count;
  }
  // Text without a single BEGIN marker ends here with a count of 0 and is unreadable.
  return count > 0;
}

}  // namespace quillbeat
