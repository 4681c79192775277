// libunbound's result as the run's answer.
#include "dnssec/unbound_answer.hpp"

#include <string_view>

#include "base/ascii.hpp"

namespace envoi::dnssec {
namespace {

constexpr int kRcodeNoError = 0;
constexpr int kRcodeNxDomain = 3;

// `name` in lower case, without its trailing dot.
std::string bareName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return asciiLowered(name);
}

Security securityOf(const ub_result& result) {
  if (result.secure) return Security::secure;
  if (result.bogus) return Security::bogus;
  if (result.rcode != kRcodeNoError && result.rcode != kRcodeNxDomain) return Security::unanswered;
  return Security::insecure;
}

}  // namespace

Answer answerOf(const ub_result& result) {
  Answer answer;
  answer.security = securityOf(result);
  answer.nameExists = !(result.nxdomain || result.rcode == kRcodeNxDomain);
  if (answer.security == Security::bogus && result.why_bogus != nullptr)
    answer.why = result.why_bogus;
  // On a server failure (and any other error code) `data` may be null.
  if (result.rcode != kRcodeNoError && result.rcode != kRcodeNxDomain) return answer;
  if (result.rcode == kRcodeNoError && result.data != nullptr && result.len != nullptr)
    for (std::size_t i = 0; result.data[i] != nullptr; ++i)
      if (result.len[i] >= 0)
        answer.records.emplace_back(result.data[i], static_cast<std::size_t>(result.len[i]));
  if (result.canonname != nullptr) {
    std::string canonical = bareName(result.canonname);
    if (result.qname == nullptr || canonical != bareName(result.qname))
      answer.canonical = std::move(canonical);
  }
  return answer;
}

}  // namespace envoi::dnssec
