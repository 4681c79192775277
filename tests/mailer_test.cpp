// The run's mailer without a server: what it refuses before any connection,
// and a transfer whose set-up libcurl refuses.
#include "delivery/mailer.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sstream>

namespace envoi::delivery {
namespace {

class MailerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
};

// The sender, checked once for the run, is refused for every recipient.
TEST_F(MailerTest, RefusesControlBytesInTheSenderAndTheRecipient) {
  struct Case {
    std::string sender;
    std::string recipient;
    std::string error;
  };
  const Case cases[] = {
      {"a@x", "b@y\r\nDATA", "Invalid email address: b@y\r\nDATA"},
      {"a@x", "b@y\n", "Invalid email address: b@y\n"},
      {"a@x", std::string("b@y\0z", 5), "Invalid email address: " + std::string("b@y\0z", 5)},
      {"a@x\x7f", "b@y", "Invalid email address: a@x\x7f"},
      {"a@x\rRCPT TO:<c@z>", "b@y", "Invalid email address: a@x\rRCPT TO:<c@z>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    MailSettings settings;
    settings.sender = c.sender;
    std::ostringstream diagnostics;
    const Mailer mailer(settings, "body", "", diagnostics);
    const Result<void> recipient = mailer.checkAddress(c.recipient);
    ASSERT_FALSE(recipient);
    EXPECT_EQ(recipient.failure().error, c.error);
    const Result<void> good = mailer.checkAddress("ok@y");
    EXPECT_EQ(good.ok(), c.sender == "a@x");
    if (!good) {
      EXPECT_EQ(good.failure().error, c.error);
    }
  }
}

// libcurl refuses option strings longer than it accepts; the recipient fails
// with that reason and a line naming the step, and nothing is sent.
TEST_F(MailerTest, RefusedSetUpFailsTheRecipientBeforeAnyTransfer) {
  const std::string huge(9'000'000, 'a');
  struct Case {
    const char* name;
    MailSettings settings;
    std::string server;
    const char* step;
  };
  MailSettings longSender;
  longSender.sender = huge + "@x";
  MailSettings longUser;
  longUser.sender = "a@x";
  longUser.user = huge;
  const Case cases[] = {
      {"login", longUser, "127.0.0.1", "(login)"},
      {"envelope", longSender, "127.0.0.1", "(envelope)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailSettings settings = c.settings;
    settings.port = 1;
    std::ostringstream diagnostics;
    Mailer mailer(settings, "", "pw", diagnostics);
    const Result<void> sent = mailer.send("b@y", {c.server});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.failure().error, curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
    EXPECT_EQ(diagnostics.str(), std::string("Cannot set up the transfer ") + c.step + ": " +
                                     curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT) + "\n");
  }
}

TEST_F(MailerTest, AServerThatIsNoHostIsNeverContacted) {
  MailSettings settings;
  settings.sender = "a@x";
  for (const std::string& server : {std::string(300, 'a'), std::string("relay:25/x")}) {
    SCOPED_TRACE(server);
    std::ostringstream diagnostics;
    Mailer mailer(settings, "", "", diagnostics);
    const Result<void> sent = mailer.send("b@y", {server});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.failure().error, curl_easy_strerror(CURLE_URL_MALFORMAT));
    EXPECT_EQ(diagnostics.str().find(server), std::string::npos) << "never echoed";
  }
}

}  // namespace
}  // namespace envoi::delivery
