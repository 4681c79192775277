// The command-line contract's forms, made from envoi's results.
#include "app/boundary.hpp"

#include "app/driver.hpp"
#include "delivery/routing/mx_lookup.hpp"
#include "platform/process.hpp"

namespace envoi::app {

std::optional<std::string> readWholeFile(const std::string& path, const delivery::StopFlag* stop,
                                         std::uint64_t cap) {
  Result<std::string> content = readBodyFile(path, stop, cap);
  if (content) return std::move(content).value();
  const Failure& failure = content.failure();
  if (failure.stopped) return std::nullopt;
  if (!failure.detail.empty()) throw BodyFileError(failure.error, failure.detail);
  throw std::runtime_error(failure.error);
}

std::vector<std::string> lookupMailExchangers(const std::string& recipient) {
  auto hosts = delivery::lookupMailExchangers(recipient, platform::stopFlag());
  if (!hosts) throw std::runtime_error(hosts.failure().error);
  return std::move(hosts).value();
}

bool sendMail(delivery::Mailer& mailer, const std::string& recipient,
              const std::vector<std::string>& servers, std::string& error) {
  const Result<void> sent = mailer.send(recipient, servers);
  if (sent) return true;
  error = sent.failure().stopped ? kInterrupted : sent.failure().error;
  return false;
}

}  // namespace envoi::app
