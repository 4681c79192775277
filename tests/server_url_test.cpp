// Where a transfer connects: the URL, the server text, the TLS demand.
#include "delivery/smtp/server_url.hpp"

#include <gtest/gtest.h>

namespace envoi::delivery {
namespace {

TEST(BuildUrl, WritesSchemeServerAndPort) {
  const std::tuple<std::string, std::int32_t, std::string> cases[] = {
      {"smtp.example", 25, "smtp://smtp.example:25"},
      {"smtp.example", 465, "smtps://smtp.example:465"},
      {"smtp.example", 587, "smtp://smtp.example:587"},
      {"10.0.0.1", 0, "smtp://10.0.0.1:0"},
      {"h", -1, "smtp://h:-1"},
      {"h", INT32_MIN, "smtp://h:-2147483648"},
      {" h ", 70000, "smtp:// h :70000"},
  };
  for (const auto& [server, port, url] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(buildUrl(server, port), url);
  }
}

TEST(BuildUrl, AddsTheGreetingNameAsAnEscapedPath) {
  EXPECT_EQ(buildUrl("mx.example", 25, "client.example.org"),
            "smtp://mx.example:25/client.example.org");
  EXPECT_EQ(buildUrl("[::1]", 465, "[10.0.0.1]"), "smtps://[::1]:465/%5B10.0.0.1%5D");
}

TEST(IsServerAddress, TakesHostNamesAndAddressesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"smtp.example.org", true},
      {"relay", true},
      {"127.0.0.1", true},
      {"mx_1.example", true},
      {"[::1]", true},
      {"[2001:db8::25]", true},
      {"[::ffff:10.0.0.1]", true},
      {"", false},
      {"127.0.0.1:31063/", false},
      {"bob:s3cr3t@relay", false},
      {"relay/", false},
      {"relay ", false},
      {"::1", false},
      {"[relay]", false},
      {"[]", false},
      {"relay\r\nx", false},
      {"a..b", false},
      {".relay", false},
  };
  for (const auto& [server, ok] : cases) {
    SCOPED_TRACE(server);
    EXPECT_EQ(isServerAddress(server), ok);
  }
}

// A login alone demands nothing: whether it may go in the clear is the TLS
// decision's to say.
TEST(DemandsTls, SecureOrPort465) {
  struct Case {
    std::int32_t port;
    bool secure;
    const char* user;
    bool demanded;
  };
  const Case cases[] = {
      {25, false, "", false},   {465, false, "", true},  {587, true, "", true},
      {587, false, "u", false}, {465, false, "u", true}, {25, true, "u", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + (c.secure ? " secure " : " ") + c.user);
    MailSettings options;
    options.port = c.port;
    options.secure = c.secure;
    options.user = c.user;
    EXPECT_EQ(demandsTls(options), c.demanded);
  }
}

TEST(EscapeUrlPath, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(escapeUrlPath("mail.example-1_x~"), "mail.example-1_x~");
  EXPECT_EQ(escapeUrlPath("[127.0.0.1]"), "%5B127.0.0.1%5D");
  EXPECT_EQ(escapeUrlPath("a/b?c#d e%\xff"), "a%2Fb%3Fc%23d%20e%25%FF");
}

}  // namespace
}  // namespace envoi::delivery
