// The run's own DNSSEC validator: libunbound in process, forwarding to the
// name servers of the system's resolver configuration, with the root's trust
// anchor as the system ships it. Made only for direct delivery, once per
// run; nothing it learns outlives the run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "dnssec/answer.hpp"
#include "platform/stop_flag.hpp"

namespace envoi::dnssec {

struct Question {
  std::string name;  // ASCII form, no trailing dot needed
  int type = 0;      // kTypeA and the rest
};

class Validator {
 public:
  // A validator, its queries run on a thread of libunbound's own (never a
  // forked process), or a failure saying why there is none (no name server
  // configured, no anchor file, the library cannot be opened or lacks a
  // function, the library refused a setting).
  static Result<std::unique_ptr<Validator>> make(const platform::StopFlag* stop);
  ~Validator();
  Validator(const Validator&) = delete;
  Validator& operator=(const Validator&) = delete;

  // Asks for the root's DNSKEY set and returns at once.
  void startProbe();
  // Whether the probe's answer was secure: DNSSEC reaches the run. Waits for
  // it (starting it first when startProbe was not called) within the DNS
  // deadline; false when it was not secure, passed the deadline or a stop
  // came first.
  bool dnssecReaches();

  // The answers to `questions`, in their order, asked together and waited
  // for within one DNS deadline from now; each kept for the run, so that
  // asking again costs nothing. One that passed the deadline is
  // Security::unanswered (and asked again next time). Failure::stop() when
  // a stop came first.
  Result<std::vector<Answer>> ask(const std::vector<Question>& questions);

 private:
  struct Impl;
  explicit Validator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace envoi::dnssec
