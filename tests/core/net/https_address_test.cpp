/*
 * Runs the address helpers over literal inputs, with no network involved. One parser splits an
 * https address into host, port and path or refuses it whole, and the redirect cases feed its
 * result in as the base a Location value is resolved against. The last two tables work on plain
 * text: whether a name stands before the host, and whether a host is exempt from the proxy.
 */
#include "core/net/https_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbeat {
namespace {

TEST(ParseHttps, TakesApartOnlyPlainHttpsAddresses) {
  const auto address = parse_https("HTTPS://Example.org:8443/a/b%20c?x=1#fragment");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->host, "Example.org");
  EXPECT_EQ(address->port, 8443);
  EXPECT_EQ(address->path, "/a/b%20c?x=1");
  // The brackets are dropped from the host and the port falls back to 443. Bytes beyond ASCII are
  // percent-encoded in the path, yet refused in a host, as the table below shows.
  const auto ipv6 = parse_https("https://[::1]/caf\xc3\xa9");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host, "::1");
  EXPECT_EQ(ipv6->port, 443);
  EXPECT_EQ(ipv6->path, "/caf%C3%A9");
  EXPECT_EQ(parse_https("https://example.org")->path, "/");
  // The last entry exceeds kMaxAddressBytes by the 20 bytes of its prefix.
  for (const std::string& refused : std::vector<std::string>{
           "", "http://example.org/", "https://", "https://user@example.org/", "https://user:pw@example.org/",
           "https://example.org:0/", "https://example.org:65536/", "https://example.org:12a/", "https://exa mple.org/",
           "https://example.org/\r\n", "https://[::1/", "https://[::1]x/", "https://ex\xc3\xa9.org/",
           "https://example.org/" + std::string(kMaxAddressBytes, 'a')}) {
    EXPECT_FALSE(parse_https(refused)) << refused.substr(0, 60);
  }
}

TEST(ResolveLocation, LeadsWhereABrowserWould) {
  // The base has a port, a path and a query, so each case shows what survives: "?z" keeps /a/b,
  // while "c/d" replaces b and the query.
  const auto from = parse_https("https://example.org:8443/a/b?q");
  ASSERT_TRUE(from);
  const struct {
    std::string location;
    std::string want;
  } cases[] = {
      {"https://other.example/x", "https://other.example/x"},
      {"http://other.example/x", "http://other.example/x"},
      {"//other.example/x", "https://other.example/x"},
      {"/x?y", "https://example.org:8443/x?y"},
      {"?z", "https://example.org:8443/a/b?z"},
      {"c/d", "https://example.org:8443/a/c/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_location(*from, c.location), c.want) << c.location;
}

TEST(HasUserPart, FindsANameBeforeTheHostOnly) {
  const struct {
    std::string location;
    bool user;
  } cases[] = {
      {"https://user:pw@localhost:8443/list", true},
      {" https://user@localhost/\r\n", true},
      {"//name@other.example/x", true},
      {"https:///user@host/", true},
      {"HTTPS://a@b", true},
      {"https://localhost/list@version", false},
      {"https://localhost/?who=a@b", false},
      {"https://localhost/#a@b", false},
      {"/path@x", false},
      {"relative@x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_user_part(c.location), c.user) << c.location;
}

// A suffix counts only from a dot, so badexample.org does not match example.org.
TEST(ProxySkipped, FollowsCurlsNoProxyRule) {
  const struct {
    std::string host;
    std::string no_proxy;
    bool skipped;
  } cases[] = {
      {"localhost", "localhost", true},
      {"LocalHost", "localhost", true},
      {"a.example.org", ".example.org", true},
      {"example.org", "example.org", true},
      {"badexample.org", "example.org", false},
      {"x", "*", true},
      {"x", "", false},
      {"b.example", "a.example, b.example", true},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_skipped(c.host, c.no_proxy), c.skipped) << c.host << " / " << c.no_proxy;
}

}  // namespace
}  // namespace quillbeat
