// check: the maker's release check, in four steps: read the options and the list exactly as the
// program does, gather every enabled tool's documents (documents.h), check every package
// (package_run.h), and report.
#include "documents.h"
#include "interruption.h"
#include "package_run.h"
#include "release_check.h"
#include "sign/commands.h"
#include "sign/list_refusal.h"
#include "sign/maker_connection.h"
#include "sign/options.h"

#include "core/catalogue/refresh.h"

#include <algorithm>
#include <iostream>

namespace quillbeat::sign {
namespace {

// The catalogue by its base address as preview takes it (--base), or by the list's own address (--list,
// which may also be a base address): one of the two.
const OptionForm kCheckForm{.required = {"--key"},
                            .optional = {"--base", "--list", "--channel", "--ca", "--hdiutil", "--plutil", "--sites"},
                            .flags = {"--json"},
                            .files = false};

// The list's own address when URL names the file; else the list is at "{base}/latest-{channel}.json"
// as the program builds it.
std::optional<std::string> list_of(const CatalogueConnection& connection) {
  return connection.base.ends_with(".json") ? std::optional(connection.base) : std::nullopt;
}

// The report on standard output: its text form, or one JSON document.
void report(const std::vector<CheckRow>& rows, bool json) {
  if (json) {
    std::cout << report_json(rows).dump(2, ' ', false, OrderedJson::error_handler_t::replace) << '\n';
  } else {
    print_report(rows, std::cout);
  }
}

}  // namespace

int run_check(Arguments arguments, const Placement& placement) {
  const auto options = read_options(arguments, kCheckForm);
  if (!options) {
    complain(options.error());
    return kExitUsage;
  }
  if (options->find("--base").has_value() == options->find("--list").has_value()) {
    complain("give one of --base and --list");
    return kExitUsage;
  }
  const std::string address = options->find("--base").value_or(options->value("--list"));
  const auto given_sites = options->find("--sites");
  const auto sites = given_sites ? read_sites(*given_sites) : build_sites();
  if (!sites) {
    complain(sites.error());
    return kExitUsage;
  }
  // Before any thread starts, so that every thread holds the signals.
  Interruption interruption;
  const std::string channel = options->find("--channel").value_or("stable");
  if (!from_word<Channel>(channel)) return fail("the channel must be stable or early, as the program's settings allow");
  const auto connection = maker_connection(address, options->value("--key"), options->find("--ca"));
  if (!connection) return fail(connection.error());
  // Read for the channel exactly as the program reads it.
  const auto catalogue = read_signed_list_at_fault(*connection, channel, list_of(*connection));
  if (!catalogue) {
    complain(catalogue.error().message);
    for (const std::string& line : list_refusal_lines(*connection, channel, list_of(*connection), catalogue.error())) {
      complain(line);
    }
    return kExitFailure;
  }

  Gathered gathered = gather_documents(*connection, *catalogue, *sites);

  // From here on there are downloads and opened images to clear up first.
  interruption.hold();
  // The programs that open macOS images, as the maker names them for this computer.
  Placement here = placement;
  if (const auto hdiutil = options->find("--hdiutil")) here.programs.hdiutil = *hdiutil;
  if (const auto plutil = options->find("--plutil")) here.programs.plutil = *plutil;
  if (auto checked = check_packages(gathered, *connection->fetcher, here, interruption); !checked) {
    return fail(checked.error());
  }
  if (interruption.requested()) {
    std::cerr << "quillbeat-sign: the check was interrupted; its downloads were removed and nothing is reported\n";
    interruption.end();
  }

  report(gathered.rows, options->flag("--json"));
  const bool all_passed =
      std::ranges::none_of(gathered.rows, [](const CheckRow& row) { return row.failure.has_value(); });
  return all_passed ? kExitSuccess : kExitFailure;
}

}  // namespace quillbeat::sign
