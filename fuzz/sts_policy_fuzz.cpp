// Fuzzes the readers of MTA-STS inputs from the network: a policy file, a
// TXT record and a raw TXT answer. Any bytes give a policy that keeps the
// file's rules, an id of its shape, or records no longer than the answer;
// never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/routing/sts_policy.hpp"
#include "platform/linux/dns_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto policy = envoi::delivery::parseStsPolicy(text)) {
    if (policy->mode != envoi::delivery::StsMode::None && policy->mx.empty()) __builtin_trap();
    // Every pattern of a policy matches at most what it names, and nothing is a wildcard for all.
    for (const std::string& pattern : policy->mx)
      if (envoi::delivery::stsMxMatches(pattern, "*")) __builtin_trap();
  }
  if (const auto id = envoi::delivery::stsRecordId({std::string(text)})) {
    if (id->empty() || id->size() > 32) __builtin_trap();
  }
  const auto answer = envoi::platform::readTxtAnswer(data, size);
  std::size_t total = 0;
  if (answer)
    for (const std::string& record : answer->records) total += record.size();
  if (total > size) __builtin_trap();
  return 0;
}
