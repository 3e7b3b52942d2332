// What only the libcurl fetcher promises (the contract of every fetcher is fetcher_contract_test's):
// no request goes to a server whose certificate it refuses, calls one after another reuse a connection,
// a new connection resumes the TLS session of the last, and concurrent calls to an HTTP/1.1 server
// share what they can.
#include "core/net/fetch.h"

#include "support/fetch_cases.h"
#include "support/https_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace quillbeat {
namespace {

using testing::describe;
using testing::HttpsServer;
using testing::kLimit;
using testing::quick_options;
using namespace std::chrono_literals;

// libcurl checks the certificate before the request goes out (the WinHTTP fetcher checks it after
// sending, before reading the answer).
TEST(CurlFetcher, SendsNoRequestToAServerWhoseCertificateItRefuses) {
  HttpsServer other_loopback("127.0.0.2");
  other_loopback.serve("/list", "trusted");
  const auto fetcher = make_curl_fetcher(HttpsServer::ca_pem(), quick_options());
  const auto got = fetcher->fetch(other_loopback.base() + "/list", kLimit);
  EXPECT_EQ(got, std::unexpected("Could not reach 127.0.0.2: its certificate could not be verified.")) << describe(got);
  EXPECT_EQ(other_loopback.requests(), 0u);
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

}  // namespace
}  // namespace quillbeat
