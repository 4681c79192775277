// Choosing exchangers from the raw bytes of an answer, as the resolver
// here gives them.
#include "delivery/mx_lookup.hpp"
#include "platform/posix/dns_answer.hpp"

namespace envoi::delivery {

std::vector<std::string> chooseMailExchangers(const unsigned char* answer, std::size_t length,
                                              const std::string& name, const std::string& domain) {
  return chooseExchangers(platform::readMxAnswer(answer, length), name, domain);
}

}  // namespace envoi::delivery
