// The servers of the fetcher contract test as tests/support/with_fetch_server.sh started them (see
// tests/fixtures/fetch_servers.cpp): found through QUILLBEAT_FETCH_SERVER, the path of their "server" file, so
// a test program under Wine reaches the same servers as a native one. Plain file reading; safe from
// any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillbeat::testing {

class ContractServers {
 public:
  // Throws std::runtime_error when the program was not started beside the servers.
  ContractServers() {
    const char* file = std::getenv("QUILLBEAT_FETCH_SERVER");
    if (file == nullptr || *file == '\0') {
      throw std::runtime_error("QUILLBEAT_FETCH_SERVER is not set: run the test through with_fetch_server.sh");
    }
    folder_ = std::filesystem::path(file).parent_path();
    values_ = read_values(file);
    std::ifstream ca(folder_ / "ca.pem", std::ios::binary);
    ca_pem_.assign(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());
    if (values_.empty() || ca_pem_.empty()) throw std::runtime_error("the servers' files cannot be read");
  }

  // "https://localhost:PORT" of the server `name` (main, other, wrongname, unknown, expired, silent, closed).
  [[nodiscard]] std::string base(const std::string& name) const {
    return "https://localhost:" + std::to_string(value(name));
  }
  // "http://localhost:PORT" of the refusing proxy.
  [[nodiscard]] std::string proxy() const { return "http://localhost:" + std::to_string(value("proxy")); }
  [[nodiscard]] std::size_t port(const std::string& name) const { return value(name); }
  // Whether the program runs under Wine, which reaches the servers through a drive of its own
  // (QUILLBEAT_FETCH_SERVER_DRIVE): its WinHTTP cannot tell some answers apart that Windows' own can.
  [[nodiscard]] static bool under_wine() {
    const char* drive = std::getenv("QUILLBEAT_FETCH_SERVER_DRIVE");
    return drive != nullptr && *drive != '\0';
  }
  // The test authority, as PEM text.
  [[nodiscard]] const std::string& ca_pem() const { return ca_pem_; }
  // The most bytes one loopback connection can hold unread.
  [[nodiscard]] std::size_t buffers() const { return value("buffers"); }

  // A number of the servers' counts file (main_requests, endless_bytes, endless_finished).
  [[nodiscard]] std::size_t count(const std::string& name) const {
    // The file is replaced whole; a reader may come between the removal and the rename on some systems.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const auto values = read_values(folder_ / "counts");
      if (const auto found = values.find(name); found != values.end()) return found->second;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("no count " + name);
  }

 private:
  static std::map<std::string, std::size_t> read_values(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::map<std::string, std::size_t> values;
    std::string name;
    std::size_t number = 0;
    while (in >> name >> number) values[name] = number;
    return values;
  }

  [[nodiscard]] std::size_t value(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) throw std::runtime_error("the servers' file names no " + name);
    return found->second;
  }

  std::filesystem::path folder_;
  std::map<std::string, std::size_t> values_;
  std::string ca_pem_;
};

}  // namespace quillbeat::testing
