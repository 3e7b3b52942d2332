#include "payload_check.h"

#include "fault_place.h"
#include "key_diagnosis.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/details.h"
#include "core/catalogue/manifest.h"

namespace quillbeat::sign {
namespace {

// The list's own channel where it names one, so the list is read as the program reads it there.
std::string channel_of(const Json& payload) {
  const auto channel = payload.find("channel");
  return channel != payload.end() && channel->is_string() ? channel->get<std::string>() : std::string("stable");
}

// The program's sentence, then where the fault is when the reader could tell.
std::vector<std::string> refusal_lines(const ReadFault& fault, std::string_view array) {
  std::vector<std::string> lines{fault.message};
  if (auto place = fault_place(fault, array)) lines.push_back(std::move(*place));
  return lines;
}

std::string text_of(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The package prefix the manifest's own file names give, since the list entry's is not at hand: the
// first file name that is one of its pair's two forms for a prefix the list could carry. Empty when
// none is.
std::string prefix_of(const Json& manifest) {
  const auto artifacts = manifest.find("artifacts");
  if (artifacts == manifest.end() || !artifacts->is_array()) return {};
  const std::string version = text_of(manifest, "version");
  for (const Json& artifact : *artifacts) {
    if (!artifact.is_object()) continue;
    const PlatformPair pair{text_of(artifact, "platform"), text_of(artifact, "architecture")};
    const auto tails = package_file_names(pair, "", version);  // "-{version}-…" and "-…"
    if (!tails) continue;
    const std::string filename = text_of(artifact, "filename");
    for (const std::string& tail : {tails->versioned, tails->plain}) {
      if (!filename.ends_with(tail)) continue;
      std::string prefix = filename.substr(0, filename.size() - tail.size());
      if (is_valid_key(prefix)) return prefix;
    }
  }
  return {};
}

// A manifest read by the program's reader with the prefix its file names give. When they give none,
// no list entry could carry one that fits: the first package entry is at fault by its file name.
std::optional<ReadFault> manifest_fault(const Json& manifest) {
  ToolEntry entry;
  entry.package_prefix = prefix_of(manifest);
  auto read = read_manifest_at_fault(manifest, entry);
  if (!read) return std::move(read.error());
  if (!entry.package_prefix.empty() || read->packages.empty()) return std::nullopt;
  return ReadFault{"The app's signed manifest has an invalid package file name. Refused.", 0, std::string(),
                   "filename"};
}

// The program takes a list whose tool key verifies nothing, and then refuses every manifest of that
// tool; a key of small order would take manifests signed without any private key. The first such
// entry, named with its key.
std::vector<std::string> key_refusal(const Catalogue& catalogue) {
  for (std::size_t index = 0; index < catalogue.apps.size(); ++index) {
    const ToolEntry& entry = catalogue.apps[index];
    if (auto fault = key_fault(NamedKey{entry.id + "'s public_key", entry.public_key})) {
      return refusal_lines(ReadFault{std::move(*fault), index, entry.id, "public_key"}, "apps");
    }
  }
  return {};
}

}  // namespace

DocumentKind document_kind(const Json& payload) {
  if (!payload.is_object()) return DocumentKind::kOther;
  if (payload.contains("apps")) return DocumentKind::kList;
  if (payload.contains("app_id")) return DocumentKind::kDetails;
  if (payload.contains("artifacts") || (payload.contains("format_version") && payload.contains("version"))) {
    return DocumentKind::kManifest;
  }
  return DocumentKind::kOther;
}

std::vector<std::string> program_refusal(const Json& payload) {
  switch (document_kind(payload)) {
    case DocumentKind::kList: {
      const auto read = read_catalogue_at_fault(payload, channel_of(payload));
      if (read) return key_refusal(*read);
      return refusal_lines(read.error(), "apps");
    }
    case DocumentKind::kDetails: {
      const std::string id = text_of(payload, "app_id");
      if (const auto read = read_details_at_fault(payload, id); !read) return refusal_lines(read.error(), "");
      return {};
    }
    case DocumentKind::kManifest:
      if (const auto fault = manifest_fault(payload)) return refusal_lines(*fault, "artifacts");
      return {};
    case DocumentKind::kOther:
      return {};
  }
  return {};
}

}  // namespace quillbeat::sign
