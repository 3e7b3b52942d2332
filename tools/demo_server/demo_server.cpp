// quillbeat-demo-server: serves a folder of signed documents and packages over HTTPS on loopback, for
// the demo catalogue and the whole-program tests.
//   quillbeat-demo-server ROOT CERT.pem KEY.pem PORT [PACKAGE_BYTES_PER_SECOND]
// Listens on 127.0.0.1 only, answers GET for files under ROOT, and runs until it is stopped. With a
// rate, files under ROOT/packages/ trickle out at about that many bytes a second, a tenth of it every
// 100 ms, so that a download lasts long enough to be watched, each with an ETag, so that a download
// cut off asks for the rest.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view kPackages = "/packages/";
constexpr auto kSliceInterval = std::chrono::milliseconds(100);

// A whole decimal number from `low` to `high`, or none.
std::optional<std::size_t> parse_number(std::string_view text, std::size_t low, std::size_t high) {
  std::size_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// The file under `packages` that a request path after "/packages/" names: plain segments of letters,
// digits, ".", "-" and "_", none of them "." or "..", naming a regular file. Anything else gives none.
std::optional<std::filesystem::path> package_file(const std::filesystem::path& packages, std::string_view relative) {
  std::filesystem::path file = packages;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view segment = relative.substr(0, slash);
    const bool plain = std::ranges::all_of(segment, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == '_';
    });
    if (segment.empty() || segment == "." || segment == ".." || !plain) return std::nullopt;
    file /= segment;
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return std::nullopt;
  return file;
}

// Sends `file` a slice of `slice` bytes at a time, one slice every 100 ms, with an ETag of its size and
// time, so that a download cut off asks for the rest: the library answers "Range" with a 206 of it,
// and a request whose If-Range is not this ETag gets the whole file.
bool trickle(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& file,
             std::size_t slice) {
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  const auto written = std::filesystem::last_write_time(file, error);
  if (!*stream || error) return false;
  const std::string etag =
      "\"" + std::to_string(size) + "-" + std::to_string(written.time_since_epoch().count()) + "\"";
  response.set_header("ETag", etag);
  // The request is the server's own, handed over as const.
  if (request.get_header_value("If-Range") != etag) const_cast<httplib::Request&>(request).ranges.clear();
  response.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                                [stream, slice](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  std::string buffer(std::min(length, slice), '\0');
                                  stream->clear();
                                  stream->seekg(static_cast<std::streamoff>(offset));
                                  stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                  const auto got = stream->gcount();
                                  if (got <= 0 || !sink.write(buffer.data(), static_cast<std::size_t>(got)))
                                    return false;
                                  std::this_thread::sleep_for(kSliceInterval);
                                  return true;
                                });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: quillbeat-demo-server ROOT CERT.pem KEY.pem PORT [PACKAGE_BYTES_PER_SECOND]\n", stderr);
    return 2;
  }
  const auto port = parse_number(argv[4], 1, 65535);
  if (!port) {
    std::fputs("The port must be a number from 1 to 65535.\n", stderr);
    return 2;
  }
  std::optional<std::size_t> rate;
  if (argc == 6) {
    rate = parse_number(argv[5], 10, std::size_t{1} << 40);
    if (!rate) {
      std::fputs("The package rate must be a number of bytes a second, at least 10.\n", stderr);
      return 2;
    }
  }
  const std::filesystem::path root = argv[1];
  if (!std::filesystem::is_directory(root)) {
    std::fprintf(stderr, "%s is not a folder.\n", argv[1]);
    return 1;
  }
  httplib::SSLServer server(argv[2], argv[3]);
  if (!server.is_valid()) {
    std::fputs("The certificate or its key could not be loaded.\n", stderr);
    return 1;
  }
  server.set_mount_point("/", root.string());
  if (rate) {
    const std::filesystem::path packages = root / "packages";
    const std::size_t slice = *rate / 10;
    server.set_pre_routing_handler([packages, slice](const httplib::Request& request, httplib::Response& response) {
      using Handled = httplib::Server::HandlerResponse;
      if (request.method != "GET" || !request.path.starts_with(kPackages)) return Handled::Unhandled;
      const auto file = package_file(packages, std::string_view(request.path).substr(kPackages.size()));
      if (!file || !trickle(request, response, *file, slice)) response.status = 404;
      return Handled::Handled;
    });
  }
  // The library's default also sets SO_REUSEPORT, with which a second server on the same port
  // shares it with the first, each answering some of the connections with its own certificate. A
  // port that is taken must fail to bind instead.
  server.set_socket_options([](socket_t socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Each answer goes out as it is written: with Nagle's algorithm an answer waits behind the TLS
  // session tickets until the client's delayed acknowledgement of them, about 40 ms a connection.
  server.set_tcp_nodelay(true);
  if (!server.listen("127.0.0.1", static_cast<int>(*port))) {
    std::fprintf(stderr, "Could not listen on 127.0.0.1:%zu: another program may be using that port.\n", *port);
    return 1;
  }
  return 0;
}
