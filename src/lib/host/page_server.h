// The page's own files as every web-view host serves them: which file a request names, the answer's
// status, type and headers (the content-security policy and `nosniff` on every answer, found or not),
// and the rule that keeps the page on its own files. A host only turns requests and navigations into
// these calls and the answers into its own responses. Reads only: safe from several threads at once.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat {

// One page file as packed at build time.
struct PageFile {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::string_view packed;        // the file's bytes as the build packed them (see unpack)
};

// The page files by path.
using PageFiles = std::map<std::string, PageFile, std::less<>>;

inline constexpr std::size_t kMaxPageFileBytes = 16 * 1024 * 1024;

// The page file's own bytes, or "The page file {path} is damaged." when its packed bytes cannot be
// unpacked or unpack to more than kMaxPageFileBytes. Each build links one form: page_unpack_brotli.cpp
// (packed as one whole Brotli stream, the native build) or host/page_unpack_stored.cpp (packed as they
// are: the Windows build, which has no Brotli decoder).
[[nodiscard]] std::expected<std::string, std::string> unpack(const PageFile& file);

struct PageHeader {
  std::string_view name;
  std::string value;
};

// The answer to one request, for the host to send as it is.
struct PageAnswer {
  unsigned status = 0;              // 200, 404 or 500
  std::string_view reason;          // "OK", "Not Found", "Internal Server Error"
  std::string content_type;         // also the first header
  std::vector<PageHeader> headers;  // Content-Type, Content-Security-Policy, X-Content-Type-Options
  std::string body;
};

// Where a page asks to go: to another address in its own view, or into a new window.
enum class NavigationKind { kSameView, kNewWindow };
enum class NavigationDecision { kAllow, kRefuse };

class PageServer {
 public:
  // `origin` is where the host serves the files, such as "quillbeat://localhost"; a file's address is
  // the origin followed by its path. `files` must outlive the server.
  PageServer(std::string origin, const PageFiles& files, std::string content_security_policy);

  // The address of the file at `path` ("/index.html").
  [[nodiscard]] std::string address_of(std::string_view path) const;

  // 200 with the file's own bytes and type for the address of a packed file (a query or fragment after
  // the path is ignored); 404 "Not found." for any other address, this origin's or another's; 500
  // with the unpack message for a file whose packed bytes are damaged. Bodies of 404 and 500 are
  // "text/plain; charset=utf-8".
  [[nodiscard]] PageAnswer answer(std::string_view address) const;

  // The page stays on its own files: a navigation in its own view to an address of this origin is
  // allowed; any other, and every new window, is refused.
  [[nodiscard]] NavigationDecision decide(NavigationKind kind, std::string_view address) const;

 private:
  [[nodiscard]] PageAnswer make_answer(unsigned status, std::string_view reason, std::string_view content_type,
                                       std::string body) const;

  std::string origin_;
  const PageFiles& files_;
  std::string content_security_policy_;
};

}  // namespace quillbeat
