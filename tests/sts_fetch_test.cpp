// MTA-STS policy fetch: the URL a domain gives, and the verdict on a response's status and
// headers before its body is read. The transfer itself runs end to end against the rig's
// policy server.
#include "delivery/routing/sts_fetch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace envoi::delivery {
namespace {

TEST(StsFetch, TakesTextPlainOnly) {
  const struct {
    const char* type;
    bool plain;
  } cases[] = {
      {"text/plain", true},
      {"text/plain; charset=utf-8", true},
      {"TEXT/PLAIN", true},
      {"Text/Plain;Charset=UTF-8", true},
      {"text/plain ; charset=us-ascii", true},
      {" \ttext/plain\t ", true},
      {"text/plain;", true},
      {"text/html", false},
      {"", false},
      {" ", false},
      {";text/plain", false},
      {"text/plainx", false},
      {"text/plai", false},
      {"text/plain-x; a=b", false},
      {"text/ plain", false},
      {"text /plain", false},
      {"text/plain,text/html", false},
      {"application/octet-stream", false},
      {"text/*", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlainTextType(c.type), c.plain) << '"' << c.type << '"';
}

TEST(StsFetch, BuildsTheUrlOfHostNamesOnly) {
  const std::string label63(63, 'a');
  // With "mta-sts.", a host name of 253 bytes.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(53, 'b');
  const auto urlOf = [](const std::string& domain) {
    return "https://mta-sts." + domain + "/.well-known/mta-sts.txt";
  };
  const struct {
    std::string domain;
    std::string url;  // empty: not a domain name
  } cases[] = {
      {"example.com", urlOf("example.com")},
      {"example.com.", urlOf("example.com")},
      {"Mail.Example.COM", urlOf("mail.example.com")},
      {"xn--caf-dma.test", urlOf("xn--caf-dma.test")},
      {"localhost", urlOf("localhost")},
      {label63 + ".test", urlOf(label63 + ".test")},
      {longest, urlOf(longest)},
      {"", ""},
      {".", ""},
      {"example.com..", ""},
      {".example.com", ""},
      {"a..b", ""},
      {"-a.test", ""},
      {"a-.test", ""},
      {label63 + "a.test", ""},
      {longest + "b", ""},
      {"a_b.test", ""},
      {"caf\xc3\xa9.test", ""},
      {"a b.test", ""},
      {"evil.test/x?", ""},
      {"evil.test#", ""},
      {"evil.test:8443", ""},
      {"user@evil.test", ""},
      {"[::1]", ""},
      {"a.test\r\nHost: b.test", ""},
      {std::string("a.test\0b.test", 13), ""},
  };
  for (const auto& c : cases) {
    const Result<std::string> url = stsPolicyUrl(c.domain);
    EXPECT_EQ(url ? *url : url.failure().error, c.url.empty() ? "not a domain name" : c.url)
        << '"' << c.domain << '"';
  }
}

TEST(StsFetch, RefusesWhatIsNoDomainNameBeforeAnyRequest) {
  tls::TrustStore trust;
  const Result<std::string> fetched = fetchStsPolicyText("evil.test/x", trust, nullptr);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.failure().error, "not a domain name");
  EXPECT_FALSE(fetched.failure().stopped);
}

TEST(StsFetch, JudgesStatusThenTypeThenDeclaredLength) {
  const std::string longType = "text/" + std::string(100, 'x');
  const std::string longTypeShown = "content type " + longType.substr(0, 64);
  const struct {
    long status;
    const char* type;  // nullptr: no Content-Type header
    curl_off_t length;
    const char* error;  // nullptr: the body may be read
  } cases[] = {
      {200, "text/plain", -1, nullptr},
      {200, "text/plain; charset=utf-8", 120, nullptr},
      {200, "text/plain", 65536, nullptr},
      {200, "text/plain", 0, nullptr},
      {200, "text/plain", 65537, "more than 65536 bytes"},
      {200, "text/plain", 10 * 1024 * 1024, "more than 65536 bytes"},
      {200, "text/html", -1, "content type text/html"},
      {200, "text/html", 10 * 1024 * 1024, "content type text/html"},
      {200, "", -1, "content type "},
      {200, nullptr, -1, "no content type"},
      {200, longType.c_str(), -1, longTypeShown.c_str()},
      {301, "text/plain", -1, "a redirect"},
      {302, "text/plain", -1, "a redirect"},
      {304, "text/plain", -1, "a redirect"},
      {307, nullptr, -1, "a redirect"},
      {308, "text/html", -1, "a redirect"},
      {404, "text/plain", -1, "status 404"},
      {404, "text/html", 10 * 1024 * 1024, "status 404"},
      {201, "text/plain", -1, "status 201"},
      {204, "text/plain", -1, "status 204"},
      {206, "text/plain", -1, "status 206"},
      {299, "text/plain", -1, "status 299"},
      {400, "text/plain", -1, "status 400"},
      {500, "text/plain", -1, "status 500"},
      {0, "text/plain", -1, "status 0"},
  };
  for (const auto& c : cases) {
    const Result<void> verdict = judgeStsPolicyHead(c.status, c.type, c.length, {});
    const std::string shown = std::to_string(c.status) + " " + (c.type ? c.type : "(none)") + " " +
                              std::to_string(c.length);
    if (c.error == nullptr) {
      EXPECT_TRUE(verdict) << shown << " gave " << verdict.failure().error;
    } else {
      ASSERT_FALSE(verdict) << shown;
      EXPECT_EQ(verdict.failure().error, c.error) << shown;
      EXPECT_FALSE(verdict.failure().stopped);
    }
  }
  PolicyFetchLimits small;
  small.maxBytes = 100;
  EXPECT_TRUE(judgeStsPolicyHead(200, "text/plain", 100, small));
  const Result<void> over = judgeStsPolicyHead(200, "text/plain", 101, small);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.failure().error, "more than 100 bytes");
}

}  // namespace
}  // namespace envoi::delivery
