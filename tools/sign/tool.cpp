// quillbeat-sign's table of commands and the dispatch of its words to one of them.
#include "check/placement.h"
#include "commands.h"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillbeat::sign {
namespace {

// One row of the table that drives this program: dispatch matches name and calls run, and the
// usage and help printers read the texts. The views own nothing, so they must point at text that
// outlives the table, as string literals do. A new row is enough for a subcommand to be dispatched
// and listed.
struct Command {
  std::string_view name;
  // The arguments alone, since each printer puts the program's and the command's name in front.
  std::string_view synopsis;
  std::string_view help;
  // A whole command line, printed as it stands by print_command_help; the general help leaves it
  // out.
  std::string_view example;
  // Takes the words after the command's name and returns the exit status. A plain function pointer
  // has one fixed signature, so commands that take only Arguments go in through without_placement,
  // while run_check already fits and is named directly.
  int (*run)(Arguments, const Placement&);
};

// A command that needs nothing from the program it is built into.
template <int (*Run)(Arguments)>
int without_placement(Arguments arguments, const Placement&) {
  // Run is a template argument rather than a stored value, so each command gets a function of its
  // own whose address fits Command::run. The placement is dropped and the status comes back
  // unchanged.
  return Run(arguments);
}

// One row per subcommand, in the order --help lists them.
constexpr Command kCommands[] = {
    {"keygen", "KEYFILE",
     "Writes a new Ed25519 private key to KEYFILE as PKCS#8 PEM with mode 0600, never over an existing file, "
     "and prints its public key in Base64.",
     "quillbeat-sign keygen list.pem", &without_placement<run_keygen>},
    {"public-key", "KEYFILE", "Prints the Base64 public key of the Ed25519 private key in KEYFILE.",
     "quillbeat-sign public-key list.pem", &without_placement<run_public_key>},
    {"sign", "KEYFILE [PAYLOAD] [-o FILE]",
     "Reads a JSON payload from PAYLOAD or standard input and prints the signed envelope on one line, or with -o "
     "writes it to FILE, whole and only when it is signed (a refused payload leaves FILE as it was); a signed "
     "list, manifest or details payload is first read as the program reads it (a manifest's file names against the "
     "package prefix they give, as its list entry is not at hand), and nothing the program would refuse is signed.",
     "quillbeat-sign sign vantor.pem vantor-manifest.json -o site/manifests/vantor.json", &without_placement<run_sign>},
    {"verify", "PUBLIC_KEY [ENVELOPE] [--list LIST]",
     "Opens the envelope in ENVELOPE or standard input with the key text exactly as the program does and prints "
     "the payload's canonical form, or the program's message on standard error with exit status 1 (and a line "
     "saying when the envelope holds a manifest or details rather than a list, and for a signature that fails, a "
     "line naming the key it was checked with and, with the signed list LIST at hand, the tool whose key it "
     "verifies with).",
     "quillbeat-sign verify \"$(quillbeat-sign public-key list.pem)\" site/latest-stable.json",
     &without_placement<run_verify>},
    {"canonical", "[JSON]",
     "Prints the canonical form (the bytes that are signed) of the JSON in JSON or standard input.",
     "quillbeat-sign canonical payload.json", &without_placement<run_canonical>},
    {"preview", "--base URL --key PUBLIC_KEY --channel CHANNEL --os OS --arch ARCH [--ca PEMFILE] [--sites SITES]",
     "Refreshes the catalogue at URL exactly as the program does, for the platform named by OS and ARCH in the "
     "manifest's words (windows x64, macos x86_64 or macos arm64), and prints "
     "one JSON line per enabled tool with its chosen package or its error; a list that cannot be used is a failure, "
     "and so is a manifest or details the program would refuse on any platform (named on standard error). What the "
     "program accepts but a maker likely did not mean is advice on standard error: details whose version is not the "
     "manifest's, a details link off the build's sites (or the SITES given, \"a.example;b.example\").",
     "quillbeat-sign preview --base https://catalogue.example.org --key \"$(cat list.pub)\" --channel stable --os "
     "macos --arch arm64",
     &without_placement<run_preview>},
    {"check",
     "(--base URL | --list URL) --key PUBLIC_KEY [--channel CHANNEL] [--ca PEMFILE] [--hdiutil PROGRAM] "
     "[--plutil PROGRAM] [--sites SITES] [--json]",
     "Reads the catalogue at URL (its base address, or with --list also the list's own address ending in .json) "
     "exactly as the "
     "program does, then downloads every package of every enabled tool's manifest, for every platform, and checks "
     "its size, SHA-256, file name and content (the bundle and its version in a macOS image, ProductVersion in a "
     "Windows installer), and each tool's details; prints one line per package, \"ok\" or \"FAIL\" with what "
     "differs, or with --json one JSON document; a macOS image this computer has no programs to open (name them with "
     "--hdiutil and --plutil) is \"--\", not checked here; details links must be on the build's sites (or SITES). "
     "Exit status 1 when anything failed.",
     "quillbeat-sign check --base https://catalogue.example.org --key \"$(cat list.pub)\"", &run_check},
    {"package-rows", "--prefix PREFIX --version VERSION --base URL FILE...",
     "Prints the manifest's artifacts array for the package files FILE... as JSON: platform and architecture from "
     "each file's name, its filename, sha256, size, and url (URL followed by the file name).",
     "quillbeat-sign package-rows --prefix vantor --version 1.4.0 --base https://downloads.example.org/vantor out/*",
     &without_placement<run_package_rows>},
    {"installer-properties", "FILE",
     "Prints the ProductName and ProductVersion of the Windows Installer database in FILE as one JSON line.",
     "quillbeat-sign installer-properties out/vantor-1.4.0-Windows-x64.msi",
     &without_placement<run_installer_properties>},
};

// Lists the names on one line, without synopses, because the text goes out as a single complaint:
// "... is one of keygen public-key sign ...".
std::string usage() {
  std::string text = "usage: quillbeat-sign COMMAND [ARGUMENTS] where COMMAND is one of";
  for (const Command& command : kCommands) text += " " + std::string(command.name);
  return text + "; quillbeat-sign --help explains each";
}

// Walks the same table as dispatch, so the list can't fall out of step with what runs. It writes
// to the stream it is given; dispatch passes standard output, since help that was asked for is a
// result and not an error.
void print_help(std::ostream& out) {
  out << "quillbeat-sign: the maker's keys and signed envelopes.\n\n";
  for (const Command& command : kCommands) {
    out << "  quillbeat-sign " << command.name << ' ' << command.synopsis << "\n      " << command.help << '\n';
  }
  out << "\nquillbeat-sign COMMAND --help shows one command's usage with an example.\n"
         "Exit status: 0 on success, 1 when a command fails or an envelope is refused, 2 on a usage error.\n"
         "Every line on standard error reads \"quillbeat-sign: \" and then the message.\n";
}

// One command's usage, what it does and an example, for `quillbeat-sign COMMAND --help`.
void print_command_help(const Command& command, std::ostream& out) {
  // The first line has the wording dispatch uses after a usage error; for keygen it is "usage:
  // quillbeat-sign keygen KEYFILE".
  out << "usage: quillbeat-sign " << command.name << ' ' << command.synopsis << "\n\n"
      << command.help << "\n\nexample:\n  " << command.example << '\n';
}

// Picks the command from the first word and returns the exit status. General help is tried first,
// then the table's rows in order, and whatever is left is a usage error.
int dispatch(const std::vector<std::string_view>& words, const Placement& placement) {
  if (words.empty()) {
    complain(usage());
    return kExitUsage;
  }
  // Only the first word counts here, so "help sign" prints the general help too. A row named
  // "help" could never be reached.
  if (words.front() == "--help" || words.front() == "-h" || words.front() == "help") {
    print_help(std::cout);
    return kExitSuccess;
  }
  for (const Command& command : kCommands) {
    // Names match whole and in exact case, and the loop returns at the first match, so a second
    // row with the same name would never run.
    if (command.name != words.front()) continue;
    // Asked before the command reads its words, so that "keygen --help" never writes a key named so.
    if (words.size() == 2 && (words[1] == "--help" || words[1] == "-h")) {
      // Needs the help word to be the sole argument: "sign list.pem --help" is three words, so it
      // goes on to run_sign with two arguments.
      print_command_help(command, std::cout);
      return kExitSuccess;
    }
    // Drops the command's own name: "public-key list.pem" reaches run_public_key as just
    // "list.pem". The arguments view the caller's vector, which run_tool keeps alive until
    // dispatch returns.
    const int status = command.run(Arguments(words).subspan(1), placement);
    // The usage line is added here for every command, so a command need only return kExitUsage to
    // have its synopsis shown. Other failures pass through without it.
    if (status == kExitUsage) {
      complain("usage: quillbeat-sign " + std::string(command.name) + " " + std::string(command.synopsis));
    }
    return status;
  }
  complain("unknown command '" + std::string(words.front()) + "'");
  complain(usage());
  return kExitUsage;
}

}  // namespace

// Runs one command line from start to end and returns the exit status for the process. The
// placement is only handed through to the command.
int run_tool(int argc, char** argv, const Placement& placement) {
  // Skips the program's own name, so argc must be at least 1. With no further words the vector is
  // empty, which dispatch answers with the usage line.
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const int status = dispatch(words, placement);
  // Output may still sit in the buffer, where a full disk or closed output goes unnoticed, so it
  // is flushed before the stream's state is tested. A failed write then replaces even a successful
  // status, so a script doesn't take cut-off output for a whole result.
  std::cout.flush();
  if (!std::cout) return fail("cannot write to standard output");
  return status;
}

}  // namespace quillbeat::sign
