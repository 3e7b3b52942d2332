// The certificate authorities a build adds to the system's, for the WinHTTP fetcher, and the check of
// a server's certificate that stands in for WinHTTP's own where there are any: the chain must be trusted
// by the system or lead to one of the extra authorities, every certificate up to that point valid in
// time and for server use, and the server's name must match. Windows only. Once made, safe from any
// number of threads at once.
#pragma once

// winsock2.h before windows.h, which would bring the older winsock.h (the fetcher needs the newer).
#include <winsock2.h>
// (kept apart, so that the order stays)
#include <windows.h>

#include <wincrypt.h>

#include <string>

namespace quillbeat {

class ExtraAuthorities {
 public:
  // The authorities of `pem`, PEM text that may be empty or only white space (then there are none).
  explicit ExtraAuthorities(const std::string& pem);
  ~ExtraAuthorities();
  ExtraAuthorities(const ExtraAuthorities&) = delete;
  ExtraAuthorities& operator=(const ExtraAuthorities&) = delete;

  // False when the text held something, yet not one or more PEM certificates (every block a readable
  // certificate, no block of another kind): a fetcher then trusts nothing.
  [[nodiscard]] bool readable() const { return readable_; }
  // Whether there are any: then WinHTTP's own check is set aside for trusts().
  [[nodiscard]] bool any() const { return store_ != nullptr; }

  // Whether `server`, with the certificates that came beside it, is trusted for `host` (as the top of
  // this file says; with no extra authorities, the system's trust alone).
  [[nodiscard]] bool trusts(PCCERT_CONTEXT server, const std::string& host) const;

 private:
  bool read(const std::string& pem);
  bool chain_trusted(PCCERT_CONTEXT server, HCERTSTORE others, const std::string& host) const;
  bool is_authority(PCCERT_CONTEXT certificate) const;

  HCERTSTORE store_ = nullptr;
  bool readable_ = true;
};

}  // namespace quillbeat
