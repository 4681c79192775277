// The resolver's deadline from its settings, and the run's memory of names
// whose lookup passed its deadline, alike on every system.
#include "platform/dns_wait.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "base/ascii.hpp"

namespace envoi::platform {
namespace {

// The names, ASCII letters folded, after their kind.
struct SlowNames {
  std::mutex mutex;
  std::set<std::pair<DnsLookup, std::string>> names;
};

// Only the waiting side touches it, never a lookup's own thread, so it may
// go at the process's end while such a thread still runs.
SlowNames& slowNames() {
  static SlowNames names;
  return names;
}

std::pair<DnsLookup, std::string> keyOf(DnsLookup kind, const std::string& name) {
  return {kind, asciiLowered(name)};
}

}  // namespace

std::chrono::milliseconds resolverDeadline(int retransSeconds, int retry, int nameServers) {
  // Each factor held to its own small range first, so that the product
  // cannot overflow whatever the settings hold.
  const auto factor = [](int value) { return static_cast<long long>(std::clamp(value, 1, 1000)); };
  const std::chrono::seconds tries(factor(retransSeconds) * factor(retry) * factor(nameServers));
  return std::clamp<std::chrono::milliseconds>(tries + std::chrono::seconds(1), kDnsDeadlineFloor,
                                               kDnsDeadlineCeiling);
}

bool passedDeadlineBefore(DnsLookup kind, const std::string& name) {
  SlowNames& slow = slowNames();
  const auto key = keyOf(kind, name);
  const std::lock_guard<std::mutex> lock(slow.mutex);
  return slow.names.count(key) != 0;
}

void notePassedDeadline(DnsLookup kind, const std::string& name) {
  SlowNames& slow = slowNames();
  auto key = keyOf(kind, name);
  const std::lock_guard<std::mutex> lock(slow.mutex);
  slow.names.insert(std::move(key));
}

}  // namespace envoi::platform
