// The three documents a maker writes, as docs/ describes them: each document's example, signed with
// a key made here, opened and read back by the program's own readers; and each document's member
// tables naming exactly the members its example uses.
#include "core/catalogue/catalogue.h"
#include "core/catalogue/details.h"
#include "core/catalogue/manifest.h"
#include "core/trust/signed_envelope.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

std::string read_doc(const std::string& name) {
  std::ifstream file(std::filesystem::path(QUILLBEAT_DOCS_DIR) / name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The document's one complete example: its first ```json block.
Json example_of(const std::string& doc) {
  const std::string opening = "```json\n";
  const std::size_t start = doc.find(opening);
  const std::size_t end = doc.find("\n```", start + opening.size());
  if (start == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no ```json block";
    return nullptr;
  }
  auto parsed = parse_json_strict(std::string_view(doc).substr(start + opening.size(), end - start - opening.size()));
  EXPECT_TRUE(parsed.has_value()) << "the example is not strict JSON";
  return parsed.value_or(nullptr);
}

// The names in the first column of every table headed "| member |".
std::set<std::string> documented_members(const std::string& doc) {
  std::set<std::string> names;
  std::istringstream lines(doc);
  bool in_table = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("| member |")) {
      in_table = true;
    } else if (!line.starts_with("|")) {
      in_table = false;
    } else if (in_table && line.starts_with("| `")) {
      names.insert(line.substr(3, line.find('`', 3) - 3));
    }
  }
  return names;
}

void collect_members(const Json& value, std::set<std::string>& names) {
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) {
    names.insert(name);
    if (member.is_array()) {
      for (const Json& element : member) collect_members(element, names);
    }
  }
}

// Signs the example as quillbeat-sign does and opens the envelope as the program does.
Json signed_and_opened(const Json& example, const testing::SigningKey& key) {
  auto opened = open_signed(key.envelope(example), key.public_key());
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
  return opened.value_or(nullptr);
}

TEST(DocumentedExamples, EachDocumentsTablesNameExactlyTheMembersItsExampleUses) {
  for (const std::string name : {"list.md", "manifest.md", "details.md"}) {
    SCOPED_TRACE(name);
    const std::string doc = read_doc(name);
    std::set<std::string> used;
    collect_members(example_of(doc), used);
    EXPECT_EQ(documented_members(doc), used);
  }
}

class SignedExamples : public ::testing::Test {
 protected:
  const testing::SigningKey list_key;
  const testing::SigningKey tool_key;

  Catalogue read_list() {
    const Json payload = signed_and_opened(example_of(read_doc("list.md")), list_key);
    auto catalogue = read_catalogue(payload, "stable");
    EXPECT_TRUE(catalogue.has_value()) << (catalogue ? "" : catalogue.error());
    return catalogue.value_or(Catalogue{});
  }
};

TEST_F(SignedExamples, TheListReadsBackWithBothItsEntries) {
  const Catalogue catalogue = read_list();
  EXPECT_EQ(catalogue.channel, "stable");
  ASSERT_EQ(catalogue.apps.size(), 2u);
  const ToolEntry& vantor = catalogue.apps[0];
  EXPECT_EQ(vantor.id, "vantor");
  EXPECT_EQ(vantor.bundle_name, "Vantor.app");
  EXPECT_TRUE(vantor.enabled);
  EXPECT_EQ(vantor.info_url, "https://catalogue.example.org/details/vantor.json");
  EXPECT_FALSE(catalogue.apps[1].enabled);
  EXPECT_EQ(catalogue.apps[1].info_url, std::nullopt);
  // Read for the other channel, the same list is refused.
  EXPECT_FALSE(read_catalogue(signed_and_opened(example_of(read_doc("list.md")), list_key), "early").has_value());
}

TEST_F(SignedExamples, TheManifestReadsBackForTheListsEntryAndGivesEachComputerItsRow) {
  const Catalogue catalogue = read_list();
  ASSERT_FALSE(catalogue.apps.empty());
  const Json payload = signed_and_opened(example_of(read_doc("manifest.md")), tool_key);
  const auto manifest = read_manifest(payload, catalogue.apps[0]);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->version, "3.1.0");
  EXPECT_EQ(manifest->packages.size(), 3u);
  struct Computer {
    const char* os;
    const char* arch;
    const char* filename;
  };
  for (const Computer& computer : {Computer{"windows", "x86_64", "vantor-3.1.0-Windows-x64.msi"},
                                   Computer{"macos", "x86_64", "vantor-macOS-x86_64.dmg"},
                                   Computer{"macos", "aarch64", "vantor-3.1.0-macOS-arm64.dmg"}}) {
    const auto package = choose_package(payload, catalogue.apps[0], computer.os, computer.arch);
    ASSERT_TRUE(package.has_value()) << computer.os << ' ' << computer.arch << ": " << package.error();
    EXPECT_EQ(package->filename, computer.filename);
    EXPECT_EQ(package->version, "3.1.0");
  }
}

TEST_F(SignedExamples, TheDetailsReadBackForTheListsEntry) {
  const Catalogue catalogue = read_list();
  ASSERT_FALSE(catalogue.apps.empty());
  const auto details =
      read_details(signed_and_opened(example_of(read_doc("details.md")), list_key), catalogue.apps[0].id);
  ASSERT_TRUE(details.has_value()) << details.error();
  EXPECT_EQ(details->version, "3.1.0");
  EXPECT_EQ(details->released, "2026-11-16");
  EXPECT_EQ(details->notes.size(), 3u);
  EXPECT_EQ(details->platforms, (std::vector<std::string>{"macOS on Apple silicon", "macOS on Intel"}));
  EXPECT_EQ(details->site, "https://vantor.app/");
  EXPECT_EQ(details->support, "https://vantor.app/support");
}

}  // namespace
}  // namespace quillbeat
