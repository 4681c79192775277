// What one submission hands to libcurl: URL, TLS demand, header lines, names.
#include "delivery/smtp_submit.hpp"

#include <gtest/gtest.h>

namespace envoi::delivery {
namespace {

TEST(BaseName, TakesWhatFollowsTheLastSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},  {"/tmp/report.pdf", "report.pdf"},
      {"C:\\dir\\r.pdf", "r.pdf"},   {"a\\b/c", "c"},
      {"a/b\\c", "c"},               {"dir/", ""},
      {"dir\\", ""},                 {"", ""},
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

TEST(DemandsTls, SecureOrImplicitTlsPort) {
  SendOptions options;
  EXPECT_FALSE(demandsTls(options));
  options.port = 465;
  EXPECT_TRUE(demandsTls(options));
  options.port = 587;
  EXPECT_FALSE(demandsTls(options));
  options.secure = true;
  EXPECT_TRUE(demandsTls(options));
}

TEST(BuildHeaderLines, SubjectOnlyWhenGiven) {
  SendOptions options;
  options.sender = "a@x";
  EXPECT_EQ(buildHeaderLines(options, "b@y"), (std::vector<std::string>{"From: a@x", "To: b@y"}));
  options.subject = "Report";
  EXPECT_EQ(buildHeaderLines(options, "b@y"),
            (std::vector<std::string>{"Subject: Report", "From: a@x", "To: b@y"}));
}

}  // namespace
}  // namespace envoi::delivery
