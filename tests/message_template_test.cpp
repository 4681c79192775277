// The run's message: its header lines, in order and in their safe forms.
#include "delivery/message/message_template.hpp"

#include <gtest/gtest.h>

namespace envoi::delivery {
namespace {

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

TEST(MessageTemplate, EachRecipientGetsAMessageIdOfItsOwnInTheRunsDomain) {
  MailSettings settings;
  settings.sender = "a@x.example";
  const MessageTemplate message(settings, "Hello\n", "x.example");
  const auto first = message.headerLines("b@y");
  const auto second = message.headerLines("b@y");
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], "From: a@x.example");
  EXPECT_EQ(first[3].rfind("Message-ID: <", 0), 0u);
  EXPECT_NE(first[3].find("@x.example>"), std::string::npos);
  EXPECT_NE(first[3], second[3]);
  EXPECT_EQ(message.bodyText(), "Hello\n");
}

}  // namespace
}  // namespace envoi::delivery
