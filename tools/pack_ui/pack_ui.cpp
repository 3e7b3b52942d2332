// Build-time packer of the page files, for both builds: reads the files of ui/, the bridge script and
// the application icons, compresses each page file with Brotli (checking that it unpacks to the same
// bytes), and writes one C++ source that the program compiles in (the definitions that
// src/app/page_pack.h declares). With --stored each page file is kept as it is, for the Windows build,
// which has no Brotli decoder (src/lib/host/page_unpack_stored.cpp).
//
//   quillbeat-pack-ui --out FILE.cpp --root UI_DIR [--stored] [--bridge-script JS] [--icon PNG]... PAGE_FILE...
//
// PAGE_FILEs are paths relative to UI_DIR ("index.html", "icons/vantor.png"); they are served under
// "/" followed by that path. The bridge script is kept as it is and is not a page file;
// packed_bridge_script() is defined only when it is given.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Upper bound, 8388608 bytes, that read_file puts on every input alike: pages, bridge script and
// icons.
constexpr std::uintmax_t kMaxFileBytes = 8 * 1024 * 1024;

// After parse_arguments succeeds, out, root and pages are not empty. An empty bridge_script means
// none was given. Pages and icons keep their command-line order, which generate carries into the
// numbering of the arrays and the order of the tables.
struct Arguments {
  fs::path out;
  fs::path root;
  fs::path bridge_script;
  std::vector<fs::path> icons;
  std::vector<std::string> pages;
  bool stored = false;
};

// The text flag only picks Brotli's mode in compress; it has no effect on the served type or on a
// stored page.
struct ContentType {
  std::string_view extension;
  std::string_view type;
  bool text;
};

// Matched by content_type_of as a case-sensitive ending, so "a.PNG" has no type and stops the run.
// A new kind of page file needs a row here.
constexpr ContentType kContentTypes[] = {
    {".html", "text/html; charset=utf-8", true},
    {".js", "text/javascript; charset=utf-8", true},
    {".css", "text/css; charset=utf-8", true},
    {".svg", "image/svg+xml", true},
    {".png", "image/png", false},
};

std::expected<Arguments, std::string> parse_arguments(std::span<char*> argv) {
  Arguments parsed;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but stands last fails its own branch and falls through to the
    // "--" one, so a final "--out" is reported as incomplete rather than taken for a page.
    // Otherwise the next word is consumed as the value, whatever it is. A repeated --out, --root
    // or --bridge-script replaces the earlier value, while --icon adds one.
    const bool has_value = i + 1 < argv.size();
    if (arg == "--out" && has_value) {
      parsed.out = argv[++i];
    } else if (arg == "--root" && has_value) {
      parsed.root = argv[++i];
    } else if (arg == "--bridge-script" && has_value) {
      parsed.bridge_script = argv[++i];
    } else if (arg == "--stored") {
      parsed.stored = true;
    } else if (arg == "--icon" && has_value) {
      parsed.icons.emplace_back(argv[++i]);
    } else if (arg.starts_with("--")) {
      return std::unexpected("unknown or incomplete option " + std::string(arg));
    } else {
      parsed.pages.emplace_back(arg);
    }
  }
  if (parsed.out.empty() || parsed.root.empty() || parsed.pages.empty()) {
    return std::unexpected(
        "usage: quillbeat-pack-ui --out FILE.cpp --root UI_DIR [--stored] [--bridge-script JS] [--icon PNG]... "
        "PAGE_FILE...");
  }
  return parsed;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::unexpected(path.string() + ": " + error.message());
  // An empty file is refused too: it would become an array of unknown bound with no elements,
  // which C++ does not allow.
  if (size == 0 || size > kMaxFileBytes) {
    return std::unexpected(path.string() + ": " + std::to_string(size) + " bytes, expected 1 to " +
                           std::to_string(kMaxFileBytes));
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that could not be opened has its fail bit set without the end-of-file bit, and is
  // caught here. The iterators read the stream's buffer directly, so a short read need not show in
  // these flags; the size comparison below catches that.
  if (!in.good() && !in.eof()) return std::unexpected(path.string() + ": cannot be read");
  if (bytes.size() != size) return std::unexpected(path.string() + ": changed while being read");
  return bytes;
}

std::expected<std::string, std::string> compress(const std::string& bytes, bool text, const std::string& name) {
  // The buffer has the encoder's worst-case size. packed_size goes in as that capacity and comes
  // back as the length used, to which the string is then cut.
  std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t packed_size = packed.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &packed_size,
                             reinterpret_cast<std::uint8_t*>(packed.data()))) {
    return std::unexpected(name + ": Brotli compression failed");
  }
  packed.resize(packed_size);
  // Room for exactly the original length: data that unpacks to more does not end in success, and
  // data that unpacks to less is caught by the size comparison.
  std::string unpacked(bytes.size(), '\0');
  std::size_t unpacked_size = unpacked.size();
  if (BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()), &unpacked_size,
                              reinterpret_cast<std::uint8_t*>(unpacked.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      unpacked_size != bytes.size() || unpacked != bytes) {
    return std::unexpected(name + ": Brotli round trip gave different bytes");
  }
  return packed;
}

// The result points into the static table, so it stays valid for the whole run; null means no
// ending matched.
const ContentType* content_type_of(const std::string& page) {
  for (const ContentType& candidate : kContentTypes) {
    if (page.ends_with(candidate.extension)) return &candidate;
  }
  return nullptr;
}

// Page paths are plain relative names: no leading slash, no "." or ".." parts, nothing to quote.
bool plain_page_path(const std::string& page) {
  if (page.empty() || page.front() == '/' || page.back() == '/') return false;
  for (const char c : page) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                         c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  // Whole parts are compared, so "a..b.js" passes while "icons/../a.js" does not.
  for (const auto& part : fs::path(page)) {
    if (part == "." || part == "..") return false;
  }
  // Iterating a path treats repeated slashes as one separator, so "a//b.js" gives just "a" and
  // "b.js" above and has to be caught in the text itself.
  return page.find("//") == std::string::npos;
}

constexpr char kHex[] = "0123456789abcdef";

void append_array(std::string& out, std::string_view name, std::string_view bytes) {
  out += "const unsigned char " + std::string(name) + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 16 == 0) ? "\n    " : " ";
    // Where char is signed, a byte above 127 would be negative and index outside kHex. As
    // unsigned, 137 splits into 8 and 9 and is written as 0x89.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += {'0', 'x', kHex[byte >> 4], kHex[byte & 15], ','};
  }
  out += "\n};\n\n";
}

// A C++ string literal for plain printable ASCII (the page paths and types).
std::string literal(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Builds the whole source in memory and returns at the first bad input, so main writes nothing
// unless every file passed.
std::expected<std::string, std::string> generate(const Arguments& args) {
  std::string arrays;
  std::string table;
  for (std::size_t i = 0; i < args.pages.size(); ++i) {
    const std::string& page = args.pages[i];
    if (!plain_page_path(page)) return std::unexpected(page + ": not a plain relative path");
    const ContentType* type = content_type_of(page);
    if (type == nullptr) return std::unexpected(page + ": no content type for this kind of file");
    const auto bytes = read_file(args.root / page);
    if (!bytes) return std::unexpected(bytes.error());
    const auto packed =
        args.stored ? std::expected<std::string, std::string>(*bytes) : compress(*bytes, type->text, page);
    if (!packed) return std::unexpected(packed.error());
    const std::string name = "kPage" + std::to_string(i);
    // No terminating zero is appended, so sizeof in the generated code is exactly the packed
    // length.
    append_array(arrays, name, *packed);
    table +=
        "      {" + literal("/" + page) + ", " + literal(type->type) + ", bytes(" + name + ", sizeof " + name + ")},\n";
  }
  std::string bridge;
  if (!args.bridge_script.empty()) {
    // Unlike the pages, the script and the icons are not looked up under root; their paths are
    // used as given.
    const auto bytes = read_file(args.bridge_script);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->find('\0') != std::string::npos) return std::unexpected(args.bridge_script.string() + ": not text");
    append_array(arrays, "kBridgeScript", *bytes);
    bridge = "std::string_view packed_bridge_script() { return bytes(kBridgeScript, sizeof kBridgeScript); }\n\n";
  }
  std::string icons;
  for (std::size_t i = 0; i < args.icons.size(); ++i) {
    const auto bytes = read_file(args.icons[i]);
    if (!bytes) return std::unexpected(bytes.error());
    // Only the eight-byte PNG signature is compared, not the image behind it.
    if (!bytes->starts_with("\x89PNG\r\n\x1a\n")) return std::unexpected(args.icons[i].string() + ": not a PNG");
    const std::string name = "kIcon" + std::to_string(i);
    append_array(arrays, name, *bytes);
    icons += "      bytes(" + name + ", sizeof " + name + "),\n";
  }

  std::string out =
      "// Generated at build time by quillbeat-pack-ui from ui/, the bridge script and icons/; never edited by hand.\n";
  out += "#include \"app/page_pack.h\"\n\n#include <array>\n\nnamespace quillbeat {\nnamespace {\n\n";
  // The arrays and the bytes() helper must come before the functions whose tables refer to them.
  out += arrays;
  out += "std::string_view bytes(const unsigned char* data, std::size_t size) {\n";
  out += "  return {reinterpret_cast<const char*>(data), size};\n}\n\n}  // namespace\n\n";
  out += "std::span<const PageFile> packed_page_files() {\n";
  // The tables are static because the generated functions return spans over them, which must
  // outlive the call.
  out += "  static const std::array<PageFile, " + std::to_string(args.pages.size()) + "> files = {{\n" + table;
  out += "  }};\n  return files;\n}\n\n";
  out += bridge;
  out += "std::span<const std::string_view> packed_icons() {\n";
  out += "  static const std::array<std::string_view, " + std::to_string(args.icons.size()) + "> icons = {{\n" + icons;
  out += "  }};\n  return icons;\n}\n\n";
  out += "}  // namespace quillbeat\n";
  return out;
}

// Writes through a new file renamed into place, so an interrupted build never leaves half a source.
std::expected<void, std::string> write_file(const fs::path& path, const std::string& text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(path.parent_path().string() + ": " + error.message());
  // Beside the target, so that the rename stays within one folder. A leftover from a failed run is
  // truncated by the next.
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out a write error, such as a full disk, before the rename can replace
    // the previous output. The enclosing block closes the stream first.
    if (!out.flush()) return std::unexpected(partial.string() + ": cannot be written");
  }
  fs::rename(partial, path, error);
  if (error) return std::unexpected(path.string() + ": " + error.message());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse_arguments(std::span(argv, static_cast<std::size_t>(argc)));
  if (!args) {
    std::fprintf(stderr, "quillbeat-pack-ui: %s\n", args.error().c_str());
    return 2;
  }
  const auto source = generate(*args);
  // If generate failed, its error is passed on and an existing output file is left as it was. Exit
  // status 2 means bad arguments, 1 any later failure.
  const auto written = source ? write_file(args->out, *source) : std::unexpected(source.error());
  if (!written) {
    std::fprintf(stderr, "quillbeat-pack-ui: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
