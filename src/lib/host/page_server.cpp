/*
 * Answers page requests and judges navigations, both by the same origin test. A request's address
 * is cut to a path, looked up in the file map, unpacked and wrapped with headers; a failed step
 * returns a plain-text answer at once. Calls change no member, so their order is free.
 */
#include "lib/host/page_server.h"

#include <optional>
#include <utility>

namespace quillbeat {
namespace {

// What follows `origin` in `address` when that starts with "/", or nothing for another origin's address.
std::optional<std::string_view> path_within(std::string_view origin, std::string_view address) {
  if (!address.starts_with(origin) || !address.substr(origin.size()).starts_with('/')) return std::nullopt;
  return address.substr(origin.size());
}

}  // namespace

PageServer::PageServer(std::string origin, const PageFiles& files, std::string content_security_policy)
    : origin_(std::move(origin)), files_(files), content_security_policy_(std::move(content_security_policy)) {}

std::string PageServer::address_of(std::string_view path) const { return origin_ + std::string(path); }

PageAnswer PageServer::answer(std::string_view address) const {
  constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
  const auto not_found = [&] { return make_answer(404, "Not Found", kPlainText, "Not found."); };
  const auto path = path_within(origin_, address);
  if (!path) return not_found();
  // "/index.html?v=2#top" looks up "/index.html"; with neither mark, npos keeps the whole path.
  const auto file = files_.find(path->substr(0, path->find_first_of("?#")));
  if (file == files_.end()) return not_found();
  auto bytes = unpack(file->second);
  if (!bytes) return make_answer(500, "Internal Server Error", kPlainText, std::move(bytes.error()));
  return make_answer(200, "OK", file->second.content_type, std::move(*bytes));
}

NavigationDecision PageServer::decide(NavigationKind kind, std::string_view address) const {
  const bool own = path_within(origin_, address).has_value();
  // Whether the file exists is not checked here: an allowed address without one gets its 404 from
  // answer().
  return kind == NavigationKind::kSameView && own ? NavigationDecision::kAllow : NavigationDecision::kRefuse;
}

PageAnswer PageServer::make_answer(unsigned status, std::string_view reason, std::string_view content_type,
                                   std::string body) const {
  // `reason` stays a view, so callers pass string literals.
  PageAnswer answer{
      .status = status,
      .reason = reason,
      .content_type = std::string(content_type),
      .headers = {},
      .body = std::move(body),
  };
  answer.headers = {
      {"Content-Type", answer.content_type},
      {"Content-Security-Policy", content_security_policy_},
      {"X-Content-Type-Options", "nosniff"},
  };
  return answer;
}

}  // namespace quillbeat
