// A signed catalogue served over HTTPS on loopback for tests: the list for a channel, each tool's
// manifest signed with the tool's own key, and each tool's details signed with the list key. A test
// builds the tools, changes any document it likes as JSON, then publishes. Not for concurrent edits.
#pragma once

#include "core/catalogue/job_context.h"
#include "core/net/fetch.h"
#include "core/text/json.h"
#include "support/https_server.h"
#include "support/signing.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillbeat::testing {

class CatalogueFixture {
 public:
  struct Tool {
    Json entry;                       // the catalogue entry
    std::unique_ptr<SigningKey> key;  // signs the manifest
    Json manifest;                    // the manifest payload
    Json details;                     // the details payload; null serves none
  };

  explicit CatalogueFixture(std::string channel = "stable");

  // Adds an enabled tool offering `version` for Windows and both kinds of Mac, with details.
  Tool& add_tool(const std::string& id, const std::string& version = "1.4.0");
  Tool& tool(const std::string& id);

  // The list payload as it will be signed; tests may change it before publish().
  [[nodiscard]] Json list_payload() const;
  // Signs and serves the list, every manifest and every details document.
  void publish();
  void publish(const Json& list_payload);

  [[nodiscard]] std::string manifest_url(const std::string& id) const;
  [[nodiscard]] std::string details_url(const std::string& id) const;

  // A job context connected to this catalogue, its fetchers made with fetch_options.
  [[nodiscard]] JobContext context(std::string os = "windows", std::string arch = "x86_64",
                                   std::filesystem::path plist_program = "/nonexistent/plutil") const;

  HttpsServer server;
  SigningKey list_key;
  std::string channel;
  std::vector<Tool> tools;
  // Short time-outs, so a test of a failing connection ends quickly.
  FetchOptions fetch_options{.connect_timeout = std::chrono::seconds(5), .total_timeout = std::chrono::seconds(10)};
};

// A JobContext whose open_connection answers the no-connection message.
[[nodiscard]] JobContext unconnected_context(std::string os = "linux", std::string arch = "x86_64");

}  // namespace quillbeat::testing
