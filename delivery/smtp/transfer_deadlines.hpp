// The transfer's clock rules: how long a reply may take and how slowly the
// message may go out. Pure: the time comes in with every event and check,
// so that a table of timelines can test it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "delivery/smtp/send_speed.hpp"
#include "delivery/smtp/transfer_limits.hpp"

namespace envoi::delivery {

// What the transfer knows at one check, besides the time.
struct TransferCheck {
  bool stopped = false;          // a stop was asked for
  bool protocolError = false;    // the server sent a line that is no reply
  std::uint64_t handedOver = 0;  // bytes of the upload handed to the socket so far
  // Where the system counts what the server acknowledged (and only while
  // the message goes out):
  bool countsAcknowledged = false;
  bool answered = false;  // a reply other than 354 came: the message is over
  // The connection's bytes the server acknowledged, and those written but
  // not acknowledged yet; nothing when the system gave no count this time.
  struct Count {
    std::uint64_t acknowledged = 0;
    std::uint64_t unacknowledged = 0;
  };
  std::optional<Count> count;
};

class TransferDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TransferDeadlines(const TransferLimits& limits = {}) noexcept : limits_(limits) {}

  // A command went out at `now`: its reply is awaited for replySeconds, or
  // quitSeconds after QUIT (whatever happened before, the goodbye is not
  // worth a long wait).
  void commandSent(Clock::time_point now, bool quit);
  // A reply with `code` came (0: the bytes completed none). 354 starts the
  // message, watched by the low-speed rule; any other reply before QUIT
  // ends the wait.
  void replyReceived(int code, bool quitSent);
  // The message's last byte went to the socket at `now`. The socket's send
  // queue may hold megabytes: where the system counts what the server
  // acknowledged, the low-speed rule watches until the server has it all;
  // elsewhere the final reply is awaited from now.
  void messageHandedOver(Clock::time_point now, bool countsAcknowledged);
  // True while the message goes out and the low-speed rule watches it.
  bool sending() const noexcept { return sending_; }
  // Why the transfer must end at `now`, or EarlyEnd::None: a stop, a line
  // that is no reply, a reply awaited past its deadline, a message that goes
  // out too slowly. Notes what `check` shows of the message's progress.
  EarlyEnd dueEnd(Clock::time_point now, const TransferCheck& check);

 private:
  void awaitReply(Clock::time_point now, long seconds, EarlyEnd cause);
  // The server has the message whole: from now on only its verdict is
  // awaited, which may take long but moves no data.
  void messageDelivered(Clock::time_point now);
  // True once the server took the message too slowly (SendSpeed's rule).
  // Ends the watch once the server has the message whole or answered.
  bool tooSlow(Clock::time_point now, const TransferCheck& check);

  TransferLimits limits_;
  std::optional<Clock::time_point> deadline_;  // the reply awaited must come by then
  EarlyEnd deadlineCause_ = EarlyEnd::ReplyTimeout;
  bool sending_ = false;            // from the 354 reply until the server has the message
  bool handedOver_ = false;         // the message's last byte went to the socket
  std::optional<SendSpeed> speed_;  // made at the message's first check
};

}  // namespace envoi::delivery
