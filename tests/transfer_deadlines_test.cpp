// The transfer's clock rules over timelines of events at given seconds:
// replies within and past their limits, QUIT's short wait, the final
// reply's long one, a stop, and messages that go out too slowly.
#include "delivery/smtp/transfer_deadlines.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace envoi::delivery {
namespace {

struct Event {
  enum Kind { Command, Quit, Reply, HandOver, Check };
  double at;  // seconds from the start
  Kind kind;
  int code = 0;                     // Reply: its code
  bool countsAcknowledged = false;  // HandOver
  TransferCheck check{};            // Check
};

struct Verdict {
  EarlyEnd end;
  double at;
};

Event check(double at, TransferCheck facts = {}) { return {at, Event::Check, 0, false, facts}; }

// One check a second from `from` to `to`, with the facts `at` gives.
void checkEverySecond(std::vector<Event>& events, int from, int to,
                      const std::function<TransferCheck(int)>& at) {
  for (int second = from; second <= to; ++second) events.push_back(check(second, at(second)));
}

// The first check that ends the transfer, under the default limits.
std::optional<Verdict> firstEnd(const std::vector<Event>& events) {
  TransferDeadlines deadlines;
  const TransferDeadlines::Clock::time_point start{};
  for (const Event& e : events) {
    const auto now = start + std::chrono::duration_cast<TransferDeadlines::Clock::duration>(
                                 std::chrono::duration<double>(e.at));
    switch (e.kind) {
      case Event::Command:
      case Event::Quit:
        deadlines.commandSent(now, e.kind == Event::Quit);
        break;
      case Event::Reply:
        deadlines.replyReceived(e.code, false);
        break;
      case Event::HandOver:
        deadlines.messageHandedOver(now, e.countsAcknowledged);
        break;
      case Event::Check:
        if (const EarlyEnd end = deadlines.dueEnd(now, e.check); end != EarlyEnd::None)
          return Verdict{end, e.at};
        break;
    }
  }
  return std::nullopt;
}

TransferCheck handedOver(std::uint64_t bytes) {
  TransferCheck c;
  c.handedOver = bytes;
  return c;
}

// What the system counts of the connection, while the server has not answered.
TransferCheck counted(std::uint64_t acknowledged, std::uint64_t unacknowledged) {
  TransferCheck c;
  c.countsAcknowledged = true;
  c.count = TransferCheck::Count{acknowledged, unacknowledged};
  return c;
}

struct Timeline {
  const char* name;
  std::vector<Event> events;
  std::optional<Verdict> end;
};

std::vector<Timeline> timelines() {
  TransferCheck stop;
  stop.stopped = true;
  TransferCheck notSmtp;
  notSmtp.protocolError = true;
  TransferCheck answered;
  answered.countsAcknowledged = true;
  answered.answered = true;
  TransferCheck uncounted;
  uncounted.countsAcknowledged = true;
  std::vector<Timeline> t = {
      {"a reply just within replySeconds",
       {{0, Event::Command}, check(119.9), {119.9, Event::Reply, 250}, check(1000)},
       std::nullopt},
      {"no reply for replySeconds",
       {{0, Event::Command}, check(119.9), check(120)},
       Verdict{EarlyEnd::ReplyTimeout, 120}},
      {"each command starts its own wait",
       {{0, Event::Command},
        {100, Event::Reply, 250},
        {100, Event::Command},
        check(219),
        check(220)},
       Verdict{EarlyEnd::ReplyTimeout, 220}},
      {"bytes that complete no reply end no wait",
       {{0, Event::Command}, {50, Event::Reply, 0}, check(120)},
       Verdict{EarlyEnd::ReplyTimeout, 120}},
      {"QUIT waits quitSeconds only",
       {{0, Event::Quit}, check(9.9), check(10)},
       Verdict{EarlyEnd::ReplyTimeout, 10}},
      {"no command yet: no wait", {check(100000)}, std::nullopt},
      {"a stop ends at once", {{0, Event::Command}, check(1, stop)}, Verdict{EarlyEnd::Stopped, 1}},
      {"a stop goes before a passed deadline",
       {{0, Event::Command}, check(500, stop)},
       Verdict{EarlyEnd::Stopped, 500}},
      {"a line that is no reply", {check(1, notSmtp)}, Verdict{EarlyEnd::NotSmtp, 1}},
      {"handed over, no count: the final reply gets finalReplySeconds",
       {{0, Event::Command},
        {0, Event::Reply, 354},
        {5, Event::HandOver},
        check(604.9),
        check(605)},
       Verdict{EarlyEnd::FinalTimeout, 605}},
      {"counted: the server has it all, the final reply's wait starts then",
       {{0, Event::Reply, 354},
        {1, Event::HandOver, 0, true},
        check(2, counted(1000, 10)),
        check(30, counted(2000, 0)),
        check(629),
        check(630)},
       Verdict{EarlyEnd::FinalTimeout, 630}},
      {"counted: a reply during the message ends the watch",
       {{0, Event::Reply, 354}, check(1, answered), check(1000, counted(0, 5000))},
       std::nullopt},
  };
  // The advance at 60 s, a minute after the first, is judged at the next check.
  Timeline slow{
      "handed over at 100 B/s", {{0, Event::Reply, 354}}, Verdict{EarlyEnd::SlowSend, 61}};
  checkEverySecond(slow.events, 0, 100, [](int s) { return handedOver(100u * s); });
  Timeline steady{
      "handed over at 300 B/s, then the final reply", {{0, Event::Reply, 354}}, std::nullopt};
  checkEverySecond(steady.events, 0, 300, [](int s) { return handedOver(300u * s); });
  steady.events.push_back({300, Event::HandOver});
  steady.events.push_back({310, Event::Reply, 250});
  steady.events.push_back(check(10000, handedOver(90000)));
  // The last byte in the socket's queue is no byte the server took.
  Timeline queued{"counted: all handed over, acknowledged at 100 B/s",
                  {{0, Event::Reply, 354}, {0, Event::HandOver, 0, true}},
                  Verdict{EarlyEnd::SlowSend, 61}};
  checkEverySecond(queued.events, 0, 100,
                   [](int s) { return counted(100u * s, 1000000u - 100u * s); });
  Timeline blind{"counted, but no count given: judged at a later check",
                 {{0, Event::Reply, 354}},
                 std::nullopt};
  checkEverySecond(blind.events, 0, 300, [&](int) { return uncounted; });
  for (Timeline* extra : {&slow, &steady, &queued, &blind}) t.push_back(std::move(*extra));
  return t;
}

TEST(TransferDeadlines, EndsTheTransferWhenATimelineRunsOutOfTime) {
  for (const Timeline& c : timelines()) {
    SCOPED_TRACE(c.name);
    const std::optional<Verdict> end = firstEnd(c.events);
    ASSERT_EQ(end.has_value(), c.end.has_value());
    if (!end) continue;
    EXPECT_EQ(end->end, c.end->end);
    EXPECT_DOUBLE_EQ(end->at, c.end->at);
  }
}

}  // namespace
}  // namespace envoi::delivery
