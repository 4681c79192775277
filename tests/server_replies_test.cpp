// Reading the SMTP dialogue: replies joined and cleaned, and how far a
// session got.
#include "delivery/smtp/server_replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/message/shown_text.hpp"

namespace envoi::delivery {
namespace {

void receive(ServerReplies& replies, const std::string& bytes) {
  replies.received(bytes.data(), bytes.size());
}
void send(ServerReplies& replies, const std::string& bytes) {
  replies.sent(bytes.data(), bytes.size());
}

// The last reply as a line of standard error shows it.
std::string shownReply(const ServerReplies& replies) { return diagnosticText(replies.lastReply()); }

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
      {{std::string("421 bye\x1b[31m\0\x7f now\r\n", 20)}, "421 bye\\x1b[31m\\x00\\x7f now", 421},
      // Nothing outside printable ASCII reaches a terminal: no C1 control,
      // no direction override, no broken UTF-8; the escapes read back.
      {{"550 \xC2\x9B"
        "2J \xE2\x80\xAEtxt.exe \xFF\xC3(\r\n"},
       "550 \\xc2\\x9b2J \\xe2\\x80\\xaetxt.exe \\xff\\xc3(",
       550},
      {{"550 J\xC3\xB6rg C:\\x41 C:\\tmp\r\n"}, "550 J\\xc3\\xb6rg C:\\x5cx41 C:\\tmp", 550},
      {{"250 a\rb\r\r\n"}, "250 a\\x0db\\x0d", 250},
      {{"250 ok\r\n", "354 go ahead\r\n"}, "354 go ahead", 354},
      {{"garbage\r\n"}, "garbage", 0},
      {{"550 unfinished"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    ServerReplies replies;
    for (const auto& chunk : c.chunks) receive(replies, chunk);
    EXPECT_EQ(shownReply(replies), c.last);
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

TEST(ServerReplies, CutsNoEscapeInTwo) {
  struct Case {
    std::size_t fill;  // bytes of "x" after "250 "
    std::string tail;  // then these
    std::string kept;  // of the tail, as shown
  };
  const Case cases[] = {
      {392, "\x01\x01", "\\x01"},  // room for exactly one escape
      {393, "\x01\x01", ""},
      {395, "\x01", ""},
      {396, "\x01", ""},
      {394, "\\y", "\\y"},
      {395, "\\y", "\\"},
      // The byte that makes "\x41" of the backslash widens it to "\x5c".
      {389, "\\x41", "\\x5cx41"},
      {390, "\\x41", "\\x4"},
      {392, "\\x41", "\\x4"},
      {395, "\xFFy", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fill);
    ServerReplies replies;
    receive(replies, "250 " + std::string(c.fill, 'x') + c.tail + "\r\n");
    EXPECT_EQ(shownReply(replies), "250 " + std::string(c.fill, 'x') + c.kept);
    EXPECT_LE(shownReply(replies).size(), ServerReplies::kMaxReply);
  }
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

TEST(ServerReplies, ReadsTheOffersOfTheEhloReplyOnly) {
  struct Case {
    const char* greeting;
    const char* ehloReply;
    bool greeted;
    bool startTls;
    bool smtpUtf8;
  };
  const Case cases[] = {
      {"220 hi\r\n", "250-hi\r\n250 STARTTLS\r\n", true, true, false},
      // Whatever follows the keyword, STARTTLS counts: better no login than
      // one in the clear.
      {"220 hi\r\n", "250-hi\r\n250-STARTTLS\t\r\n250 SIZE 10\r\n", true, true, false},
      {"220 hi\r\n", "250-hi\r\n250 starttls=1\r\n", true, true, false},
      {"220 hi\r\n", "250-hi\r\n250 STARTTLSX\r\n", true, true, false},
      {"220 hi\r\n", "250-hi\r\n250 STARTTLS\r\r\n", true, true, false},
      {"220 hi\r\n", "250-hi\r\n250 X-STARTTLS\r\n", true, false, false},
      {"220 hi\r\n", "250-hi\r\n250 SIZE STARTTLS\r\n", true, false, false},
      {"220 hi\r\n", "250-hi\r\n250-SMTPUTF8\r\n250 8BITMIME\r\n", true, false, true},
      {"220 hi\r\n", "250-hi\r\n250 smtputf8 x\r\n", true, false, true},
      {"220 hi\r\n", "250-hi\r\n250 SMTPUTF8X\r\n", true, false, false},
      {"220 hi\r\n", "250-hi\r\n250 SMTPUTF\r\n", true, false, false},
      {"220 hi\r\n", "250-STARTTLS\r\n250 SMTPUTF8\r\n", true, true, true},
      {"220 STARTTLS SMTPUTF8\r\n", "250 hi\r\n", true, false, false},
      {"421 busy\r\n", "", false, false, false},
      {"554 go away\r\n", "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.greeting) + c.ehloReply);
    ServerReplies replies;
    receive(replies, c.greeting);
    send(replies, "EHLO me.example\r\n");
    receive(replies, c.ehloReply);
    EXPECT_EQ(replies.greeted(), c.greeted);
    EXPECT_EQ(replies.offeredStartTls(), c.startTls);
    EXPECT_EQ(replies.offers().smtpUtf8.anySpelling, c.smtpUtf8);
  }
  // Offers outside the EHLO reply are none.
  ServerReplies replies;
  receive(replies, "220 hi\r\n");
  send(replies, "HELO me.example\r\n");
  receive(replies, "250-STARTTLS\r\n250 SMTPUTF8\r\n");
  EXPECT_FALSE(replies.offeredStartTls());
  EXPECT_FALSE(replies.offers().smtpUtf8.anySpelling);
  EXPECT_FALSE(replies.ehloAnswered());
}

// libcurl acts on a keyword only in upper case at the start of the line's
// text (as seen on the wire: "starttls" gets no STARTTLS command, "smtputf8"
// no SMTPUTF8 parameter, "SMTPUTF8X" does get one); envoi's guards count
// any case.
TEST(ReadCapabilities, EachKeywordInAnySpellingAndAsLibcurlReadsIt) {
  struct Case {
    const char* line;
    Offer startTls;
    Offer smtpUtf8;
  };
  const Offer none{false, false}, spelled{true, false}, read{true, true};
  const Offer libcurlOnly{false, true};
  const Case cases[] = {
      {"250-STARTTLS", read, none},
      {"250 STARTTLS", read, none},
      {"250-starttls", spelled, none},
      {"250-StartTLS", spelled, none},
      {"250-STARTTLS=1", read, none},
      {"250-STARTTLS\t", read, none},
      {"250-STARTTLSX", read, none},
      {"250-starttlsx", spelled, none},
      {"250- STARTTLS", none, none},
      {"250-X-STARTTLS", none, none},
      {"250-SMTPUTF8", none, read},
      {"250 SMTPUTF8 x", none, read},
      {"250-smtputf8", none, spelled},
      {"250-SmtpUtf8", none, spelled},
      {"250-SMTPUTF8X", none, libcurlOnly},  // no offer to envoi: no MAIL
      {"250-smtputf8x", none, none},
      {"250-SMTPUTF", none, none},
      {"250-", none, none},
      {"250", none, none},
      {"", none, none},
  };
  const auto same = [](const Offer& a, const Offer& b) {
    return a.anySpelling == b.anySpelling && a.asLibcurlReads == b.asLibcurlReads;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Capabilities offers = readCapabilities(c.line);
    EXPECT_TRUE(same(offers.startTls, c.startTls));
    EXPECT_TRUE(same(offers.smtpUtf8, c.smtpUtf8));
  }
}

TEST(ServerReplies, OffersAreThoseOfTheLatestEhloReply) {
  ServerReplies replies;
  receive(replies, "220 hi\r\n");
  send(replies, "EHLO me.example\r\n");
  receive(replies, "250-hi\r\n250-smtputf8\r\n250-SMTPUTF8\r\n");
  EXPECT_FALSE(replies.ehloAnswered());
  receive(replies, "250 starttls\r\n");
  EXPECT_TRUE(replies.ehloAnswered());
  EXPECT_TRUE(replies.offers().smtpUtf8.asLibcurlReads);  // one spelling libcurl reads is enough
  EXPECT_TRUE(replies.offers().startTls.anySpelling);
  EXPECT_FALSE(replies.offers().startTls.asLibcurlReads);
  EXPECT_FALSE(replies.startTlsSent());
  // After an upgrade the server is asked again: only its new answer counts,
  // but STARTTLS once seen still keeps a login from going out in the clear.
  send(replies, "STARTTLS\r\n");
  receive(replies, "220 go ahead\r\n");
  EXPECT_TRUE(replies.startTlsSent());
  send(replies, "EHLO me.example\r\n");
  EXPECT_FALSE(replies.ehloAnswered());
  receive(replies, "250-hi\r\n250 smtputf8\r\n");
  EXPECT_TRUE(replies.ehloAnswered());
  EXPECT_TRUE(replies.offers().smtpUtf8.anySpelling);
  EXPECT_FALSE(replies.offers().smtpUtf8.asLibcurlReads);
  EXPECT_FALSE(replies.offers().startTls.anySpelling);
  EXPECT_TRUE(replies.offeredStartTls());
}

TEST(ServerReplies, ALineThatIsNoReplyLineIsAProtocolError) {
  const std::pair<std::string, bool> cases[] = {
      {"220 hi\r\n", false},
      {"250-a\r\n250-b\r\n250 c\r\n", false},
      {"250\r\n250-\r\n", false},
      {"220 hi\r\n25O ok\r\n", true},  // a letter O
      {"250-a\r\n250 b\r\n\r\n", true},
      {"250-a\r\nb\r\n250 c\r\n", true},
      {"220 hi\n", false},
      {"\n", true},
      {"250\tok\r\n", true},
      {"2500 ok\r\n", true},
      {"25\r\n", true},
      {"-250 ok\r\n", true},
      {"25O ok", false},  // no line yet
  };
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    ServerReplies replies;
    receive(replies, bytes);
    EXPECT_EQ(replies.protocolError(), error);
  }
}

}  // namespace
}  // namespace envoi::delivery
