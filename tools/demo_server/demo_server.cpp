// quillbeat-demo-server: serves a folder of signed documents over HTTPS on loopback, for the demo
// catalogue and the whole-program tests.
//   quillbeat-demo-server ROOT CERT.pem KEY.pem PORT
// Listens on 127.0.0.1 only, answers GET for files under ROOT, and runs until it is stopped.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: quillbeat-demo-server ROOT CERT.pem KEY.pem PORT\n", stderr);
    return 2;
  }
  int port = 0;
  const std::string_view port_text = argv[4];
  const auto parsed = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (parsed.ec != std::errc() || parsed.ptr != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    std::fputs("The port must be a number from 1 to 65535.\n", stderr);
    return 2;
  }
  if (!std::filesystem::is_directory(argv[1])) {
    std::fprintf(stderr, "%s is not a folder.\n", argv[1]);
    return 1;
  }
  httplib::SSLServer server(argv[2], argv[3]);
  if (!server.is_valid()) {
    std::fputs("The certificate or its key could not be loaded.\n", stderr);
    return 1;
  }
  server.set_mount_point("/", argv[1]);
  if (!server.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "Could not listen on 127.0.0.1:%d.\n", port);
    return 1;
  }
  return 0;
}
