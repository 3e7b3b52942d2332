/*
 * Builds a signed catalogue for tests and puts it on the fixture's server: a list of tools, a
 * manifest for each tool and the details that go with it. add_tool fills in default JSON, which a
 * test may change until publish signs the documents and serves them. The list and the details are
 * signed with list_key, each manifest with its tool's own key, whose public half stands in the
 * list entry. context gives jobs a connection to that server and list key, while
 * unconnected_context gives one that fails to open.
 */
#include "support/catalogue_fixture.h"

#include <algorithm>
#include <stdexcept>

namespace quillbeat::testing {
namespace {

// Describes one package in a manifest. The digest and size are the same for each package, and
// publish serves nothing under /packages/.
Json package(const std::string& platform, const std::string& architecture, const std::string& filename,
             const std::string& base) {
  return Json{{"platform", platform}, {"architecture", architecture},
              {"filename", filename}, {"sha256", std::string(64, 'a')},
              {"size", 12'345'678},   {"url", base + "/packages/" + filename}};
}

}  // namespace

CatalogueFixture::CatalogueFixture(std::string channel) : channel(std::move(channel)) {}

CatalogueFixture::Tool& CatalogueFixture::add_tool(const std::string& id, const std::string& version) {
  Tool tool;
  tool.key = std::make_unique<SigningKey>();
  tool.entry = Json{{"id", id},
                    {"name", "Tool " + id},
                    {"summary", "What " + id + " does."},
                    {"package_prefix", id},
                    {"bundle_name", "Tool " + id + ".app"},
                    {"manifest_url", manifest_url(id)},
                    {"public_key", tool.key->public_key()},
                    {"enabled", true},
                    {"info_url", details_url(id)}};
  const std::string base = server.base();
  // The Intel macOS filename leaves out the version and the other two carry it: for id vantor and
  // version 2.0 they are vantor-macOS-x86_64.dmg and vantor-2.0-macOS-arm64.dmg.
  tool.manifest = Json{{"format_version", 1},
                       {"version", version},
                       {"artifacts", Json::array({
                                         package("windows", "x64", id + "-" + version + "-Windows-x64.msi", base),
                                         package("macos", "x86_64", id + "-macOS-x86_64.dmg", base),
                                         package("macos", "arm64", id + "-" + version + "-macOS-arm64.dmg", base),
                                     })}};
  tool.details = Json{{"format_version", 1},
                      {"app_id", id},
                      {"version", version},
                      {"released", "2026-11-30"},
                      {"notes", Json::array({"Faster start.", "Clearer errors."})},
                      {"needs", "macOS 13 or later"},
                      {"platforms", Json::array({"macOS (Apple silicon)", "macOS (Intel)"})},
                      {"site", "https://vantor.app/"},
                      {"support", "https://vantor.app/support"}};
  tools.push_back(std::move(tool));
  return tools.back();
}

// Gives the first tool whose entry has this id and throws for an unknown one, so a misspelt id
// stops the test.
CatalogueFixture::Tool& CatalogueFixture::tool(const std::string& id) {
  const auto found = std::ranges::find_if(tools, [&](const Tool& candidate) { return candidate.entry["id"] == id; });
  if (found == tools.end()) throw std::out_of_range("no fixture tool " + id);
  return *found;
}

Json CatalogueFixture::list_payload() const {
  Json apps = Json::array();
  for (const Tool& tool : tools) apps.push_back(tool.entry);
  return Json{{"format_version", 1}, {"channel", channel}, {"apps", apps}};
}

void CatalogueFixture::publish() { publish(list_payload()); }

// Takes the list as given, so a test can serve one that differs from the tools; manifests and
// details still come from the tools.
void CatalogueFixture::publish(const Json& payload) {
  server.serve("/latest-" + channel + ".json", list_key.envelope(payload));
  for (const Tool& tool : tools) {
    // The id is read from the entry now, while the entry's manifest_url was fixed in add_tool. A
    // test that changes the id alone moves the served file away from that address.
    const std::string id = tool.entry["id"].get<std::string>();
    server.serve("/manifests/" + id + ".json", tool.key->envelope(tool.manifest));
    // Setting a tool's details to null leaves them out, though its entry keeps the info_url.
    if (!tool.details.is_null()) server.serve("/details/" + id + ".json", list_key.envelope(tool.details));
  }
}

std::string CatalogueFixture::manifest_url(const std::string& id) const {
  return server.base() + "/manifests/" + id + ".json";
}

std::string CatalogueFixture::details_url(const std::string& id) const {
  return server.base() + "/details/" + id + ".json";
}

JobContext CatalogueFixture::context(std::string os, std::string arch, std::filesystem::path plist_program) const {
  return JobContext{
      .open_connection = [base = server.base(), key = list_key.public_key(),
                          options = fetch_options]() -> std::expected<CatalogueConnection, std::string> {
        return CatalogueConnection{base, key, make_curl_fetcher(HttpsServer::ca_pem(), options)};
      },
      .os = std::move(os),
      .arch = std::move(arch),
      .mac = {.plutil = std::move(plist_program), .hdiutil = "/nonexistent/hdiutil", .ditto = "/nonexistent/ditto"},
  };
}

JobContext unconnected_context(std::string os, std::string arch) {
  return JobContext{
      .open_connection = []() -> std::expected<CatalogueConnection, std::string> {
        return std::unexpected(std::string(kNotConnectedMessage));
      },
      .os = std::move(os),
      .arch = std::move(arch),
      .mac = {.plutil = "/nonexistent/plutil", .hdiutil = "/nonexistent/hdiutil", .ditto = "/nonexistent/ditto"},
  };
}

}  // namespace quillbeat::testing
