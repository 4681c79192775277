// Reading the SMTP dialogue: replies joined and cleaned, and how far a
// session got.
#include "delivery/server_replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace envoi::delivery {
namespace {

void receive(ServerReplies& replies, const std::string& bytes) {
  replies.received(bytes.data(), bytes.size());
}
void send(ServerReplies& replies, const std::string& bytes) {
  replies.sent(bytes.data(), bytes.size());
}

TEST(ServerReplies, KeepsTheLastReplyJoinedAndCleaned) {
  struct Case {
    std::vector<std::string> chunks;  // as libcurl hands them over
    std::string last;
    int code;
  };
  const Case cases[] = {
      {{"220 mail.test ESMTP\r\n"}, "220 mail.test ESMTP", 220},
      {{"250-mail.test\r\n250-SIZE 10\r\n250 STARTTLS\r\n"},
       "250-mail.test 250-SIZE 10 250 STARTTLS",
       250},
      {{"550 5.1.1 <x@y>: Recipient", " address rejected\r\n"},
       "550 5.1.1 <x@y>: Recipient address rejected",
       550},
      {{"554-first\r\n", "554 second\r\n"}, "554-first 554 second", 554},
      {{std::string("421 bye\x1b[31m\0\x7f now\r\n", 20)}, "421 bye[31m now", 421},
      {{"250 ok\r\n", "354 go ahead\r\n"}, "354 go ahead", 354},
      {{"garbage\r\n"}, "garbage", 0},
      {{"550 unfinished"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    ServerReplies replies;
    for (const auto& chunk : c.chunks) receive(replies, chunk);
    EXPECT_EQ(replies.lastReply(), c.last);
    EXPECT_EQ(replies.lastCode(), c.code);
  }
}

TEST(ServerReplies, CutsAnEndlessReply) {
  ServerReplies replies;
  for (int i = 0; i < 1000; ++i) receive(replies, "250-" + std::string(100, 'x') + "\r\n");
  receive(replies, "250 " + std::string(100000, 'y') + "\r\n");
  EXPECT_EQ(replies.lastReply().size(), ServerReplies::kMaxReply);
  EXPECT_EQ(replies.lastCode(), 250);
}

TEST(ServerReplies, SaysWhatTheReceivedBytesCompleted) {
  ServerReplies replies;
  EXPECT_EQ(replies.received("35", 2), 0);
  EXPECT_EQ(replies.received("4 go\r\n", 6), 354);
  EXPECT_EQ(replies.received("250-a\r\n", 7), 0);
  EXPECT_EQ(replies.received("250 b\r\n", 7), 250);
}

TEST(ServerReplies, FollowsTheSession) {
  ServerReplies replies;
  EXPECT_FALSE(replies.greeted());
  EXPECT_TRUE(replies.lastReplyRefused());  // nothing at all yet
  receive(replies, "220 hi\r\n");
  EXPECT_TRUE(replies.greeted());
  EXPECT_FALSE(replies.lastReplyRefused());
  send(replies, "EHLO client.example.org\r\n");
  receive(replies, "250-hi\r\n250-AUTH PLAIN\r\n250 starttls\r\n");
  EXPECT_TRUE(replies.offeredStartTls());
  EXPECT_FALSE(replies.mailSent());
  send(replies, "AUTH PLAIN c2VjcmV0\r\n");
  receive(replies, "235 ok\r\n");
  send(replies, "MAIL FROM:<a@x>\r\n");
  EXPECT_TRUE(replies.mailSent());
  receive(replies, "550 no\r\n");
  EXPECT_TRUE(replies.lastReplyRefused());
  send(replies, "QUIT\r\n");
  receive(replies, "221 bye\r\n");
  EXPECT_EQ(replies.lastReply(), "550 no");
}

TEST(ServerReplies, StartTlsCountsOnlyAsAnEhloKeyword) {
  struct Case {
    const char* greeting;
    const char* ehloReply;
    bool greeted;
    bool offered;
  };
  const Case cases[] = {
      {"220 hi\r\n", "250-hi\r\n250 STARTTLS\r\n", true, true},
      {"220 hi\r\n", "250-hi\r\n250 STARTTLSX\r\n", true, false},
      {"220 STARTTLS\r\n", "250 hi\r\n", true, false},
      {"421 busy\r\n", "", false, false},
      {"554 go away\r\n", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.greeting) + c.ehloReply);
    ServerReplies replies;
    receive(replies, c.greeting);
    send(replies, "EHLO me.example\r\n");
    receive(replies, c.ehloReply);
    EXPECT_EQ(replies.greeted(), c.greeted);
    EXPECT_EQ(replies.offeredStartTls(), c.offered);
  }
}

}  // namespace
}  // namespace envoi::delivery
