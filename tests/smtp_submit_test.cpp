// What one submission hands to libcurl: URL, TLS demand, header lines, names.
#include "delivery/smtp_submit.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace envoi::delivery {
namespace {

TEST(BaseName, TakesWhatFollowsTheLastSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"/tmp/report.pdf", "report.pdf"},
      {"C:\\dir\\r.pdf", "r.pdf"},
      {"a\\b/c", "c"},
      {"a/b\\c", "c"},
      {"dir/", ""},
      {"dir\\", ""},
      {"", ""},
      {"C:r.pdf", "C:r.pdf"},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(baseName(path), name);
  }
}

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

TEST(TlsLevel, DemandedOrTriedForALogin) {
  struct Case {
    std::int32_t port;
    bool secure;
    const char* user;
    long level;
  };
  const Case cases[] = {
      {25, false, "", CURLUSESSL_NONE},  {465, false, "", CURLUSESSL_ALL},
      {587, true, "", CURLUSESSL_ALL},   {587, false, "u", CURLUSESSL_TRY},
      {465, false, "u", CURLUSESSL_ALL}, {25, true, "u", CURLUSESSL_ALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + (c.secure ? " secure " : " ") + c.user);
    MailSettings options;
    options.port = c.port;
    options.secure = c.secure;
    options.user = c.user;
    EXPECT_EQ(tlsLevel(options), c.level);
    EXPECT_EQ(demandsTls(options), c.level == CURLUSESSL_ALL);
  }
}

TEST(BuildHeaderLines, SubjectOnlyWhenGivenThenFromToDateAndId) {
  MailSettings options;
  options.sender = "a@x";
  EXPECT_EQ(buildHeaderLines(options, "b@y", "D", "<i@x>"),
            (std::vector<std::string>{"From: a@x", "To: b@y", "Date: D", "Message-ID: <i@x>"}));
  options.subject = "Report";
  EXPECT_EQ(buildHeaderLines(options, "b@y", "D", "<i@x>"),
            (std::vector<std::string>{"Subject: Report", "From: a@x", "To: b@y", "Date: D",
                                      "Message-ID: <i@x>"}));
  options.subject = "hi\r\nBcc: victim@x";
  EXPECT_EQ(buildHeaderLines(options, "b@y", "D", "<i@x>").front(), "Subject: hi Bcc: victim@x");
  // Internationalised domains in their ASCII form; local parts as they are.
  options.subject.clear();
  options.sender = "jürgen@bücher.de";
  EXPECT_EQ(
      buildHeaderLines(options, "info@例え.テスト", "D", "<i@x>"),
      (std::vector<std::string>{"From: jürgen@xn--bcher-kva.de", "To: info@xn--r8jz45g.xn--zckzah",
                                "Date: D", "Message-ID: <i@x>"}));
}

}  // namespace
}  // namespace envoi::delivery
