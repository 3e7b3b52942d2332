// The sentences a failed fetch ends with, the same from every fetcher: "Could not reach {host}:
// {reason}." when the host could not be reached or trusted, "Could not fetch from {host}: {reason}."
// when what it answered cannot be used, and the reasons each fetcher maps its own failures to. The
// host is shown through host_for_message. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillbeat::fetch_sentences {

inline constexpr std::string_view kInvalidAddress = "Could not fetch an address that is not a valid https address.";
inline constexpr std::string_view kDownloadStopped = "The download was stopped.";

inline constexpr std::string_view kNoAuthorities = "the trusted certificate authorities could not be loaded";
inline constexpr std::string_view kOutOfMemory = "this computer ran out of memory";
inline constexpr std::string_view kNotHttp = "its answer was not valid HTTP";
inline constexpr std::string_view kProxyRefused = "the proxy refused the connection";
inline constexpr std::string_view kNoProxy = "the proxy could not be found";
inline constexpr std::string_view kNoHost = "the host name could not be found";
inline constexpr std::string_view kRefused = "the connection was refused or the network is unreachable";
inline constexpr std::string_view kTimedOut = "the connection timed out";
inline constexpr std::string_view kTooLong = "the answer took too long";
inline constexpr std::string_view kCertificate = "its certificate could not be verified";
inline constexpr std::string_view kNoSecureConnection = "a secure connection could not be set up";
inline constexpr std::string_view kRedirectNotHttps = "it redirected to an address that is not https";
inline constexpr std::string_view kNoAnswer = "it closed the connection without answering";
inline constexpr std::string_view kBrokeOff = "the connection broke off before the answer was complete";

// "it answered with status {status}".
[[nodiscard]] std::string answered_with(std::int64_t status);
// Whether `message` is fetch_failure's sentence with answered_with's reason: the server answered, with
// a status other than 2xx.
[[nodiscard]] bool names_a_status(std::string_view message);
// "it redirected more than {most} times".
[[nodiscard]] std::string redirected_more_than(std::int64_t most);

// The host as it may appear in a message: printable ASCII kept, other bytes percent-encoded, cut after
// 255 characters with "...", so a hostile name cannot put control characters or broken UTF-8 into the
// text shown to the person.
[[nodiscard]] std::string host_for_message(std::string_view host);

[[nodiscard]] std::string reach_failure(std::string_view host, std::string_view reason);
[[nodiscard]] std::string fetch_failure(std::string_view host, std::string_view reason);

}  // namespace quillbeat::fetch_sentences
