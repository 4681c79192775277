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
  double at = 0;  // seconds from the start
  Kind kind = Check;
  int code = 0;                     // Reply: its code
  bool countsAcknowledged = false;  // HandOver
  TransferCheck check{};            // Check
};

struct Verdict {
  EarlyEnd end;
  double at;
};

// Each event by a builder that names what it sets, never by position.
Event event(double at, Event::Kind kind) {
  Event e;
  e.at = at;
  e.kind = kind;
  return e;
}
Event command(double at) { return event(at, Event::Command); }
Event quit(double at) { return event(at, Event::Quit); }
Event reply(double at, int code) {
  Event e = event(at, Event::Reply);
  e.code = code;
  return e;
}
// The message handed over whole; Count::acknowledged: the system counts
// what the server acknowledged.
enum class Count { none, acknowledged };
Event handOver(double at, Count count = Count::none) {
  Event e = event(at, Event::HandOver);
  e.countsAcknowledged = count == Count::acknowledged;
  return e;
}
Event check(double at, TransferCheck facts = {}) {
  Event e = event(at, Event::Check);
  e.check = facts;
  return e;
}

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
       {command(0), check(119.9), reply(119.9, 250), check(1000)},
       std::nullopt},
      {"no reply for replySeconds",
       {command(0), check(119.9), check(120)},
       Verdict{EarlyEnd::ReplyTimeout, 120}},
      {"each command starts its own wait",
       {command(0), reply(100, 250), command(100), check(219), check(220)},
       Verdict{EarlyEnd::ReplyTimeout, 220}},
      {"bytes that complete no reply end no wait",
       {command(0), reply(50, 0), check(120)},
       Verdict{EarlyEnd::ReplyTimeout, 120}},
      {"QUIT waits quitSeconds only",
       {quit(0), check(9.9), check(10)},
       Verdict{EarlyEnd::ReplyTimeout, 10}},
      {"no command yet: no wait", {check(100000)}, std::nullopt},
      {"a stop ends at once", {command(0), check(1, stop)}, Verdict{EarlyEnd::Stopped, 1}},
      {"a stop goes before a passed deadline",
       {command(0), check(500, stop)},
       Verdict{EarlyEnd::Stopped, 500}},
      {"a line that is no reply", {check(1, notSmtp)}, Verdict{EarlyEnd::NotSmtp, 1}},
      {"handed over, no count: the final reply gets finalReplySeconds",
       {command(0), reply(0, 354), handOver(5), check(604.9), check(605)},
       Verdict{EarlyEnd::FinalTimeout, 605}},
      {"counted: the server has it all, the final reply's wait starts then",
       {reply(0, 354), handOver(1, Count::acknowledged), check(2, counted(1000, 10)),
        check(30, counted(2000, 0)), check(629), check(630)},
       Verdict{EarlyEnd::FinalTimeout, 630}},
      {"counted: a reply during the message ends the watch",
       {reply(0, 354), check(1, answered), check(1000, counted(0, 5000))},
       std::nullopt},
  };
  // The advance at 60 s, a minute after the first, is judged at the next check.
  Timeline slow{"handed over at 100 B/s", {reply(0, 354)}, Verdict{EarlyEnd::SlowSend, 61}};
  checkEverySecond(slow.events, 0, 100, [](int s) { return handedOver(100u * s); });
  Timeline steady{"handed over at 300 B/s, then the final reply", {reply(0, 354)}, std::nullopt};
  checkEverySecond(steady.events, 0, 300, [](int s) { return handedOver(300u * s); });
  steady.events.push_back(handOver(300));
  steady.events.push_back(reply(310, 250));
  steady.events.push_back(check(10000, handedOver(90000)));
  // The last byte in the socket's queue is no byte the server took.
  Timeline queued{"counted: all handed over, acknowledged at 100 B/s",
                  {reply(0, 354), handOver(0, Count::acknowledged)},
                  Verdict{EarlyEnd::SlowSend, 61}};
  checkEverySecond(queued.events, 0, 100,
                   [](int s) { return counted(100u * s, 1000000u - 100u * s); });
  Timeline blind{
      "counted, but no count given: judged at a later check", {reply(0, 354)}, std::nullopt};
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
