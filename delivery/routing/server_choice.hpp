// Which server next: the order in which a recipient's servers and their
// addresses are tried, within per-recipient limits, and what the run
// remembers about addresses that did not answer and names without address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"

namespace envoi::delivery {

// How many places one recipient may cost: at most `addresses` addresses
// (one that is skipped because it did not answer earlier counts, and so does
// a name without address), and at most `greetedSessions` servers that
// greeted (a greeted server that fails before MAIL leaves room for one more).
struct ServerLimits {
  std::size_t addresses = 5;
  std::size_t greetedSessions = 2;
};

// One place to connect to: a server name (as the URL and the certificate
// name it) and one of its addresses.
struct ServerAddress {
  std::string name;
  std::string address;  // numeric, IPv6 without brackets
};

// What one run has learned about servers, shared by all its recipients.
class ServerMemory {
 public:
  using Resolve = std::function<Result<std::vector<std::string>>(const std::string& name)>;

  // `resolve` gives a name's addresses, or why there are none.
  explicit ServerMemory(Resolve resolve) : resolve_(std::move(resolve)) {}

  // The addresses of `name`, looked up once per run; why not when that
  // lookup failed (and then it is not made again).
  const Result<std::vector<std::string>>& addressesOf(const std::string& name);

  // Marks `address` on `port` as not answering (no connection or no
  // greeting), with how that ended: later recipients skip it.
  void markDead(const std::string& address, std::int32_t port, Failure failure);
  const Failure* deadEnd(const std::string& address, std::int32_t port) const;

 private:
  Resolve resolve_;
  std::map<std::string, Result<std::vector<std::string>>> names_;
  std::map<std::string, Failure> dead_;
};

// One recipient's walk over its servers: the names in order of preference,
// each name's addresses in the resolver's order.
class ServerChoice {
 public:
  ServerChoice(std::vector<std::string> names, std::int32_t port, ServerMemory& memory,
               ServerLimits limits = {});

  // The next place to try, or nothing when the names are used up or a
  // limit is reached. Addresses known not to answer are passed over, and
  // so are names without address; skipped() then tells why.
  std::optional<ServerAddress> next();

  // The place next() gave last greeted (or not), and, when it did not answer
  // at all, how that ended, for the rest of the run.
  void record(bool greeted, const std::optional<Failure>& deadEnd);

  // Why the last place passed over was skipped; nothing when none was.
  const std::optional<Failure>& skipped() const noexcept { return skipped_; }

 private:
  std::vector<std::string> names_;
  std::int32_t port_;
  ServerMemory& memory_;
  ServerLimits limits_;
  std::size_t name_ = 0;     // the name whose addresses are walked
  std::size_t address_ = 0;  // the next of its addresses
  std::size_t taken_ = 0;    // addresses (and names without address) used up
  std::size_t greeted_ = 0;
  std::optional<ServerAddress> current_;
  std::optional<Failure> skipped_;
};

}  // namespace envoi::delivery
