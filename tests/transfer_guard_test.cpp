// The transfer's guards over SMTP dialogues as libcurl reports them: where
// a login in the clear, a STARTTLS libcurl would not act on, or a missing
// SMTPUTF8 ends the transfer, and where it goes on.
#include "delivery/smtp/transfer_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace envoi::delivery {
namespace {

// Where a dialogue ended: at one of its server lines, or before MAIL.
struct Ended {
  EarlyEnd end = EarlyEnd::None;
  std::string at;
};

constexpr const char* kMail = "before MAIL";

// Plays `dialogue` ("S: " the server's lines, "C: " the client's commands)
// as the Transfer does: the guard asked after each server line, and once
// more at the end, where MAIL would go out; the first end is kept.
Ended play(const TransferGuard& guard, const std::vector<std::string>& dialogue) {
  ServerReplies replies;
  for (const std::string& line : dialogue) {
    const std::string bytes = line.substr(3) + "\r\n";
    if (line.rfind("C: ", 0) == 0) {
      replies.sent(bytes.data(), bytes.size());
      continue;
    }
    replies.received(bytes.data(), bytes.size());
    if (const EarlyEnd end = guardEnd(GuardPoint::Reply, guard, replies); end != EarlyEnd::None)
      return {end, line};
  }
  return {guardEnd(GuardPoint::BeforeMail, guard, replies), kMail};
}

// A guard, its rules named.
struct Guard {
  TransferGuard rules;
  Guard& login() {
    rules.guardLogin = true;
    return *this;
  }
  Guard& startTls() {
    rules.demandStartTls = true;
    return *this;
  }
  Guard& smtpUtf8() {
    rules.smtpUtf8 = true;
    return *this;
  }
};
Guard guarding() { return {}; }

struct GuardCase {
  const char* name = "";
  TransferGuard guard;
  std::vector<std::string> dialogue;
  Ended ended;

  GuardCase& says(std::vector<std::string> lines) {
    dialogue = std::move(lines);
    return *this;
  }
  GuardCase& endsWith(EarlyEnd end, std::string at) {
    ended = {end, std::move(at)};
    return *this;
  }
  GuardCase& goesOn() { return endsWith(EarlyEnd::None, kMail); }
};
GuardCase when(const char* name, const Guard& guard) {
  GuardCase c;
  c.name = name;
  c.guard = guard.rules;
  return c;
}

TEST(TransferGuard, EndsTheTransferWhereTheServerFallsShort) {
  const std::vector<std::string> upgrade = {"S: 220 hi",       "C: EHLO c",   "S: 250-hi",
                                            "S: 250 STARTTLS", "C: STARTTLS", "S: 220 go ahead",
                                            "C: EHLO c"};
  const auto upgraded = [&](std::vector<std::string> after) {
    std::vector<std::string> lines = upgrade;
    lines.insert(lines.end(), after.begin(), after.end());
    return lines;
  };
  const GuardCase cases[] = {
      when("a login in the clear, no STARTTLS", guarding().login())
          .says({"S: 220 hi", "C: EHLO c", "S: 250-hi", "S: 250 AUTH PLAIN"})
          .goesOn(),
      // libcurl sends the login once the reply is whole: the line decides.
      when("a login in the clear, STARTTLS in lower case", guarding().login())
          .says({"S: 220 hi", "C: EHLO c", "S: 250-hi", "S: 250-starttls", "S: 250 AUTH PLAIN"})
          .endsWith(EarlyEnd::StartTlsOffered, "S: 250-starttls"),
      when("no guard: STARTTLS offered, in any spelling", guarding())
          .says({"S: 220 hi", "C: EHLO c", "S: 250-starttls", "S: 250 AUTH PLAIN"})
          .goesOn(),
      when("STARTTLS demanded, offered only in lower case", guarding().startTls())
          .says({"S: 220 hi", "C: EHLO c", "S: 250-starttls", "S: 250 AUTH PLAIN"})
          .endsWith(EarlyEnd::StartTlsUnread, "S: 250 AUTH PLAIN"),
      when("STARTTLS demanded, in lower case, then in upper case", guarding().startTls())
          .says({"S: 220 hi", "C: EHLO c", "S: 250-starttls", "S: 250 STARTTLS", "C: STARTTLS",
                 "S: 220 go ahead", "C: EHLO c", "S: 250 AUTH PLAIN"})
          .goesOn(),
      when("STARTTLS demanded: after the upgrade, its spelling decides nothing",
           guarding().startTls())
          .says(upgraded({"S: 250-hi", "S: 250 starttls"}))
          .goesOn(),
      when("STARTTLS only tried, in lower case", guarding())
          .says({"S: 220 hi", "C: EHLO c", "S: 250 starttls"})
          .goesOn(),
      when("SMTPUTF8 needed and offered", guarding().smtpUtf8())
          .says({"S: 220 hi", "C: EHLO c", "S: 250-hi", "S: 250 SMTPUTF8"})
          .goesOn(),
      when("SMTPUTF8 needed, not offered", guarding().smtpUtf8())
          .says({"S: 220 hi", "C: EHLO c", "S: 250-hi", "S: 250 8BITMIME"})
          .endsWith(EarlyEnd::NoSmtpUtf8, kMail),
      when("SMTPUTF8 needed, offered only in lower case", guarding().smtpUtf8())
          .says({"S: 220 hi", "C: EHLO c", "S: 250-hi", "S: 250 smtputf8"})
          .endsWith(EarlyEnd::SmtpUtf8Unread, kMail),
      when("SMTPUTF8 needed, offered before the upgrade only", guarding().startTls().smtpUtf8())
          .says({"S: 220 hi", "C: EHLO c", "S: 250-SMTPUTF8", "S: 250 STARTTLS", "C: STARTTLS",
                 "S: 220 go ahead", "C: EHLO c", "S: 250 AUTH PLAIN"})
          .endsWith(EarlyEnd::NoSmtpUtf8, kMail),
      when("SMTPUTF8 needed, offered after the upgrade", guarding().startTls().smtpUtf8())
          .says(upgraded({"S: 250-hi", "S: 250 SMTPUTF8"}))
          .goesOn(),
      when("SMTPUTF8 not needed, offered in lower case", guarding())
          .says({"S: 220 hi", "C: EHLO c", "S: 250 smtputf8"})
          .goesOn(),
      when("a guarded login that needs SMTPUTF8: the first end stands",
           guarding().login().smtpUtf8())
          .says({"S: 220 hi", "C: EHLO c", "S: 250 STARTTLS"})
          .endsWith(EarlyEnd::StartTlsOffered, "S: 250 STARTTLS"),
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = play(c.guard, c.dialogue);
    EXPECT_EQ(ended.end, c.ended.end);
    EXPECT_EQ(ended.at, c.ended.at);
  }
}

}  // namespace
}  // namespace envoi::delivery
