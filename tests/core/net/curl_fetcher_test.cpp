#include "core/net/fetch.h"

#include "support/fetch_cases.h"
#include "support/https_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using testing::describe;
using testing::HttpsServer;
using testing::kLimit;
using testing::pattern;
using testing::quick_options;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP socket on 127.0.0.1. Listening, it completes connections in the kernel but never reads or
// answers, so a TLS handshake with it never ends; closed, it leaves a port where nothing listens.
class RawSocket {
 public:
  explicit RawSocket(bool listening) {
    descriptor_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(descriptor_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(listen(descriptor_, 16), 0);
    }
  }
  ~RawSocket() { close(descriptor_); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  int port() const { return port_; }
  int descriptor() const { return descriptor_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int descriptor_ = -1;
  int port_ = 0;
};

// A proxy on 127.0.0.1 that refuses every tunnel it is asked for with status 403.
class RefusingProxy {
 public:
  RefusingProxy() : socket_(true) {
    thread_ = std::thread([this] {
      for (;;) {
        const int connection = accept(socket_.descriptor(), nullptr, nullptr);
        if (connection < 0 || stopping_) {
          if (connection >= 0) close(connection);
          return;
        }
        std::string request;
        std::array<char, 1024> buffer{};
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t got = recv(connection, buffer.data(), buffer.size(), 0);
          if (got <= 0) break;
          request.append(buffer.data(), static_cast<std::size_t>(got));
        }
        const std::string_view answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(send(connection, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size()));
        close(connection);
      }
    });
  }
  ~RefusingProxy() {
    stopping_ = true;
    // One last connection wakes the accept call so the thread can see it is stopping.
    const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(socket_.port()));
    EXPECT_EQ(connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(descriptor);
    thread_.join();
  }
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;
  std::string address() const { return "http://127.0.0.1:" + std::to_string(socket_.port()); }

 private:
  RawSocket socket_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Sets environment variables for one scope and puts the old values back after it.
class EnvironmentScope {
 public:
  explicit EnvironmentScope(std::vector<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~EnvironmentScope() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void redirect(HttpsServer& server, const std::string& path, std::string target) {
  server.handle(path,
                [target](const httplib::Request&, httplib::Response& response) { response.set_redirect(target); });
}

TEST(CurlFetcher, AnswersBodiesStatusesAndRedirects) {
  HttpsServer server;
  HttpsServer other;
  const RawSocket nothing_there(false);
  const std::string port = std::to_string(server.port());
  server.serve("/list", R"({"payload":1})");
  server.serve("/empty", "");
  server.serve("/no-content", "", 204);
  server.serve("/created", "made", 201);
  server.serve("/broken", "oops", 500);
  server.serve("/moved-nowhere", "", 302);
  server.serve("/exact", pattern(kLimit));
  server.serve("/one-over", pattern(kLimit + 1));
  server.serve("/far-over", pattern(5 * kLimit));
  server.serve("/short", "abcdef");
  server.handle("/compressed", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(std::string("\x1f\x8b not really gzip", 19), "application/json");
  });
  redirect(server, "/hop", "/list");
  redirect(server, "/hop-to-localhost", "https://localhost:" + std::to_string(other.port()) + "/elsewhere");
  redirect(server, "/hop-to-http", "http://127.0.0.1:" + port + "/list");
  redirect(server, "/hop-to-nothing", "https://localhost:" + std::to_string(nothing_there.port()) + "/list");
  redirect(server, "/circle", "/circle");
  other.serve("/elsewhere", "from the other server");

  struct Case {
    std::string path;
    std::size_t limit;
    std::expected<std::string, std::string> want;
  };
  const auto error = [](std::string text) { return std::unexpected(std::move(text)); };
  const std::vector<Case> cases = {
      {"/list", kLimit, R"({"payload":1})"},
      {"/empty", kLimit, ""},
      {"/no-content", kLimit, ""},
      {"/created", kLimit, "made"},
      {"/exact", kLimit, pattern(kLimit)},
      {"/one-over", kLimit, pattern(kLimit + 1)},
      {"/far-over", kLimit, pattern(kLimit + 1)},
      {"/short", 3, "abcd"},
      {"/short", 6, "abcdef"},
      {"/empty", 0, ""},
      {"/short", 0, "a"},
      {"/compressed", kLimit, std::string("\x1f\x8b not really gzip", 19)},
      {"/missing", kLimit, error("Could not fetch from 127.0.0.1: it answered with status 404.")},
      {"/broken", kLimit, error("Could not fetch from 127.0.0.1: it answered with status 500.")},
      {"/moved-nowhere", kLimit, error("Could not fetch from 127.0.0.1: it answered with status 302.")},
      {"/hop", kLimit, R"({"payload":1})"},
      {"/hop-to-localhost", kLimit, "from the other server"},
      {"/hop-to-http", kLimit, error("Could not fetch from 127.0.0.1: it redirected to an address that is not https.")},
      {"/hop-to-nothing", kLimit,
       error("Could not reach localhost: the connection was refused or the network is unreachable.")},
      {"/circle", kLimit, error("Could not fetch from 127.0.0.1: it redirected more than 5 times.")},
  };
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), quick_options());
  for (const Case& c : cases) {
    const auto got = fetcher->fetch(server.base() + c.path, c.limit);
    EXPECT_EQ(got, c.want) << c.path << " with limit " << c.limit << " gave " << describe(got);
  }
}

TEST(CurlFetcher, RefusesAddressesThatAreNotHttps) {
  const std::string message = "Could not fetch an address that is not a valid https address.";
  HttpsServer server;
  server.serve("/list", "never fetched");
  const std::string port = std::to_string(server.port());
  std::string with_nul = "https://127.0.0.1:" + port + "/list";
  with_nul += '\0';
  with_nul += "x";
  const std::vector<std::string> addresses = {
      "",
      "http://127.0.0.1:" + port + "/list",
      "ftp://127.0.0.1:" + port + "/list",
      "127.0.0.1:" + port + "/list",
      "https://",
      "https://127.0.0.1:" + port + "/li st",
      with_nul,
      "https://127.0.0.1:" + port + "/" + std::string(9000, 'a'),
  };
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), quick_options());
  for (const std::string& address : addresses) {
    EXPECT_EQ(fetcher->fetch(address, kLimit), std::unexpected(message)) << address.substr(0, 60);
  }
  EXPECT_EQ(server.requests(), 0u);
}

TEST(CurlFetcher, ChecksCertificatesAndHostNames) {
  HttpsServer server;
  HttpsServer other_loopback("127.0.0.2");
  server.serve("/list", "trusted");
  other_loopback.serve("/list", "trusted");
  const std::string localhost = "https://localhost:" + std::to_string(server.port());
  struct Case {
    std::string name;
    std::string ca_pem;
    std::string address;
    std::expected<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"the test authority", HttpsServer::ca_pem(), server.base() + "/list", "trusted"},
      {"a name in the certificate", HttpsServer::ca_pem(), localhost + "/list", "trusted"},
      {"the authority twice", HttpsServer::ca_pem() + "\n" + HttpsServer::ca_pem(), server.base() + "/list", "trusted"},
      {"only the system store", "", server.base() + "/list",
       std::unexpected("Could not reach 127.0.0.1: its certificate could not be verified.")},
      {"an address the certificate does not name", HttpsServer::ca_pem(), other_loopback.base() + "/list",
       std::unexpected("Could not reach 127.0.0.2: its certificate could not be verified.")},
      {"extra authorities that are not PEM", "not a certificate", server.base() + "/list",
       std::unexpected("Could not reach 127.0.0.1: the trusted certificate authorities could not be loaded.")},
      {"a PEM block that is not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       server.base() + "/list",
       std::unexpected("Could not reach 127.0.0.1: the trusted certificate authorities could not be loaded.")},
  };
  for (const Case& c : cases) {
    const auto fetcher = make_curl_fetcher(c.ca_pem, quick_options());
    const auto got = fetcher->fetch(c.address, kLimit);
    EXPECT_EQ(got, c.want) << c.name << " gave " << describe(got);
  }
  EXPECT_EQ(other_loopback.requests(), 0u);
}

TEST(CurlFetcher, EndsStalledAndSlowTransfersWithinTheirTimeOuts) {
  struct Case {
    std::string name;
    std::function<void(HttpsServer&)> prepare;
    FetchOptions options;
    std::string want;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
  };
  FetchOptions short_total = quick_options();
  short_total.total_timeout = 1500ms;
  const std::vector<Case> cases = {
      {"accepts the request and never answers", [](HttpsServer& server) { server.set_delay(1h); }, quick_options(),
       "Could not fetch from 127.0.0.1: the answer took too long.", 900ms, 5s},
      {"trickles a byte a second",
       [](HttpsServer& server) {
         server.handle("/list", [&server](const httplib::Request&, httplib::Response& response) {
           response.set_chunked_content_provider("application/json", [&server](std::size_t, httplib::DataSink& sink) {
             return sink.write("x", 1) && server.pause(1s);
           });
         });
       },
       quick_options(), "Could not fetch from 127.0.0.1: the answer took too long.", 900ms, 5s},
      {"sends steadily but never finishes within the total time",
       [](HttpsServer& server) {
         server.handle("/list", [&server](const httplib::Request&, httplib::Response& response) {
           response.set_chunked_content_provider("application/json", [&server](std::size_t, httplib::DataSink& sink) {
             return sink.write("0123456789", 10) && server.pause(20ms);
           });
         });
       },
       short_total, "Could not fetch from 127.0.0.1: the answer took too long.", 1400ms, 5s},
  };
  for (const Case& c : cases) {
    HttpsServer server;
    c.prepare(server);
    const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), c.options);
    const auto start = Clock::now();
    const auto got = fetcher->fetch(server.base() + "/list", kLimit);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(got, std::unexpected(c.want)) << c.name << " gave " << describe(got);
    EXPECT_GE(elapsed, c.at_least) << c.name;
    EXPECT_LE(elapsed, c.at_most) << c.name;
  }
}

TEST(CurlFetcher, NamesTheHostWhenNoConnectionCanBeMade) {
  const RawSocket silent(true);
  const RawSocket closed(false);
  struct Case {
    std::string address;
    std::string want;
  };
  const std::vector<Case> cases = {
      {silent.base() + "/list", "Could not reach 127.0.0.1: the connection timed out."},
      {closed.base() + "/list", "Could not reach 127.0.0.1: the connection was refused or the network is unreachable."},
      {"https://quillbeat-test.invalid/list",
       "Could not reach quillbeat-test.invalid: the host name could not be found."},
  };
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), quick_options());
  for (const Case& c : cases) {
    const auto start = Clock::now();
    const auto got = fetcher->fetch(c.address, kLimit);
    EXPECT_EQ(got, std::unexpected(c.want)) << c.address << " gave " << describe(got);
    EXPECT_LE(Clock::now() - start, 5s) << c.address;
  }
}

// The most one loopback connection can hold between a writer and a reader that has stopped reading:
// the kernel's largest send buffer and its largest receive buffer (the third number of each setting).
std::size_t most_in_flight() {
  const auto largest = [](const char* setting) {
    std::ifstream in(setting);
    std::size_t least = 0, usual = 0, most = 0;
    in >> least >> usual >> most;
    return most;
  };
  return largest("/proc/sys/net/ipv4/tcp_wmem") + largest("/proc/sys/net/ipv4/tcp_rmem");
}

TEST(CurlFetcher, StopsReadingAnEndlessBodyAtTheLimit) {
  HttpsServer server;
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> finished{false};
  server.handle("/list", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/json",
        [&](std::size_t, httplib::DataSink& sink) {
          const std::string block = pattern(4096);
          if (!sink.write(block.data(), block.size())) return false;
          sent += block.size();
          return true;
        },
        [&](bool) { finished = true; });
  });
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), quick_options());
  const auto start = Clock::now();
  const auto got = fetcher->fetch(server.base() + "/list", kLimit);
  EXPECT_LE(Clock::now() - start, 2s);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->size(), kLimit + 1);
  std::string endless;
  while (endless.size() <= kLimit) endless += pattern(4096);
  EXPECT_TRUE(*got == endless.substr(0, kLimit + 1));
  // The server notices the closed connection soon after; what it managed to send is bounded by what
  // the socket buffers can hold (they grow with the load of the machine), not by the endless body.
  for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished);
  const std::size_t buffers = most_in_flight();
  ASSERT_GT(buffers, 0u);
  EXPECT_LT(sent.load(), kLimit + buffers);
}

TEST(CurlFetcher, ReusesTheConnectionForCallsOneAfterAnother) {
  HttpsServer server;
  server.serve("/list", "same connection");
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), quick_options());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fetcher->fetch(server.base() + "/list", kLimit), "same connection");
  EXPECT_EQ(server.requests(), 5u);
  EXPECT_EQ(server.handshakes(), 1u);
}

TEST(CurlFetcher, ANewConnectionResumesTheTlsSessionOfTheLastOne) {
  constexpr std::size_t kCalls = 5;
  HttpsServer server("127.0.0.1", HttpsServer::Connections::one_answer_each);
  server.serve("/list", "new connection");
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), quick_options());
  for (std::size_t i = 0; i < kCalls; ++i) EXPECT_EQ(fetcher->fetch(server.base() + "/list", kLimit), "new connection");
  EXPECT_EQ(server.handshakes(), kCalls);
  EXPECT_EQ(server.resumed_handshakes(), kCalls - 1);
}

TEST(CurlFetcher, ServesManyConcurrentCallsAndResumesTlsSessions) {
  constexpr int kThreads = 40;
  HttpsServer server;
  server.serve("/list", "the list");
  for (int i = 0; i < kThreads; ++i) server.serve("/tool-" + std::to_string(i), "manifest " + std::to_string(i));
  server.set_delay(50ms);
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), FetchOptions{});
  ASSERT_EQ(fetcher->fetch(server.base() + "/list", kLimit), "the list");

  std::vector<std::expected<std::string, std::string>> results(kThreads);
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i) {
    workers.emplace_back([&, i] { results[i] = fetcher->fetch(server.base() + "/tool-" + std::to_string(i), kLimit); });
  }
  for (std::thread& worker : workers) worker.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], "manifest " + std::to_string(i)) << describe(results[i]);
  EXPECT_EQ(server.requests(), kThreads + 1u);
  // An HTTP/1.1 server: calls that run alongside others need connections of their own, one at most each.
  EXPECT_LE(server.handshakes(), kThreads + 1u);
  EXPECT_GE(server.handshakes(), 2u);
  // The first new connection resumes the list's session, whichever handle carries it. How many of the
  // others resume depends on timing alone: a TLS 1.3 session is retired once a handshake has resumed it,
  // and a connection that starts before the newest ticket has arrived makes a full handshake.
  EXPECT_GE(server.resumed_handshakes(), 1u);
}

TEST(CurlFetcher, HonoursTheProxyEnvironment) {
  HttpsServer server;
  server.serve("/list", "direct");
  struct Case {
    std::vector<std::pair<std::string, std::string>> environment;
    std::expected<std::string, std::string> want;
  };
  const std::string missing_proxy = "http://quillbeat-proxy.invalid:3128";
  const RefusingProxy refusing_proxy;
  const std::vector<Case> cases = {
      {{{"https_proxy", refusing_proxy.address()}, {"no_proxy", ""}},
       std::unexpected("Could not reach 127.0.0.1: the proxy refused the connection.")},
      {{{"https_proxy", missing_proxy}, {"no_proxy", ""}},
       std::unexpected("Could not reach 127.0.0.1: the proxy could not be found.")},
      {{{"https_proxy", missing_proxy}, {"no_proxy", "127.0.0.1"}}, "direct"},
      {{{"https_proxy", ""}, {"no_proxy", ""}}, "direct"},
  };
  for (const Case& c : cases) {
    const EnvironmentScope scope(c.environment);
    const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), quick_options());
    const auto got = fetcher->fetch(server.base() + "/list", kLimit);
    EXPECT_EQ(got, c.want) << c.environment[0].second << " / " << c.environment[1].second << " gave " << describe(got);
  }
}

}  // namespace
}  // namespace quillbeat
