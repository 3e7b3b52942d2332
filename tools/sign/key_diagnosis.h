// Which key a refused envelope was checked with, for the maker's tools: when an envelope is whole
// (one JSON object of exactly payload and a Base64 signature of 64 bytes) and its signature does not
// verify with the key the program uses, the line says so with that key's Base64 text, and names the
// other key the maker gave when the signature verifies with that one; a key that verifies nothing is
// named for what it is. Pure.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::sign {

// A key as the maker's tool names it: what it is ("the list key given with --key", "vantor's key in
// the list") and its Base64 text.
struct NamedKey {
  std::string role;
  std::string text;
};

// "{key.role} {key.text} is not a point of the curve, so it verifies nothing" or "… is of small order
// or has a part of small order, so it verifies nothing: signatures could be made for it without any
// private key"; nothing for a key of order L, and for a text that is not Base64 of 32 bytes (the
// program's own sentence says all there is to say about that).
[[nodiscard]] std::optional<std::string> key_fault(const NamedKey& key);

// "the signature does not verify with {checked.role} {checked.text}", and then, when it verifies with
// `other`, "; it verifies with {other.role} {other.text}" (else "; nor with …"). Nothing when `body` opens with
// `checked`, or is refused for anything but its signature (its size, the key, the envelope's form).
[[nodiscard]] std::optional<std::string> signature_failure(std::string_view body, const NamedKey& checked,
                                                           const std::optional<NamedKey>& other = std::nullopt);

// The keys the entries of a list envelope name, read without verifying it, as "{id}'s public_key in
// the list", for at most 1000 entries: a document signed with a tool's key where another key was
// wanted is the likeliest slip, and the list names that key. None for a body that is no such envelope.
[[nodiscard]] std::vector<NamedKey> list_entry_keys(std::string_view body);

// signature_failure with the first of `candidates` that `body` opens with as `other`, or when none does,
// with `otherwise` (a document signed with the wrong one of the maker's keys names the right one).
[[nodiscard]] std::optional<std::string> signature_failure_among(std::string_view body, const NamedKey& checked,
                                                                 std::span<const NamedKey> candidates,
                                                                 const std::optional<NamedKey>& otherwise);

}  // namespace quillbeat::sign
