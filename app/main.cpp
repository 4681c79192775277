// Process entry: wires the run driver to libcurl, the password decoder and
// the delivery code.
#include <curl/curl.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/delivery_settings.hpp"
#include "app/driver.hpp"
#include "app/options.hpp"
#include "credentials/password_decoder.hpp"
#include "credentials/wipe_text.hpp"
#include "credentials/wiping_memory.hpp"
#include "delivery/mailer.hpp"
#include "delivery/routing/mx_lookup.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"

namespace {

// Pointers to `arguments`, a null one last, as a program's argv.
std::vector<const char*> argumentPointers(const std::vector<std::string>& arguments) {
  std::vector<const char*> pointers;
  for (const auto& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return pointers;
}

// Wipes the arguments at `indexes`: the password values.
void wipeArguments(std::vector<std::string>& arguments, const std::vector<int>& indexes) {
  for (const int index : indexes) {
    envoi::credentials::wipeText(arguments[static_cast<std::size_t>(index)]);
  }
}

// The real seams: libcurl, the password decoder, the MX lookup and the
// mailer. `forgetArguments` wipes `passwordValues` in `arguments`, the run's
// own copy.
envoi::app::Seams realSeams(std::vector<std::string>& arguments,
                            const std::vector<int>& passwordValues) {
  envoi::app::Seams seams;
  seams.forgetArguments = [&] { wipeArguments(arguments, passwordValues); };  // parsed: unread
  // libcurl's copies of the password are in blocks that are wiped when freed.
  seams.initLibrary = []() -> envoi::Result<void> {
    return envoi::credentials::initCurlWithWipingMemory(CURL_GLOBAL_ALL);
  };
  seams.releaseLibrary = [] { curl_global_cleanup(); };
  // The decoder's failure: no token.
  seams.decodePassword = [](const std::string& typed) -> std::optional<std::string> {
    envoi::Result<std::string> decoded = envoi::credentials::decodePassword(typed);
    if (!decoded) return std::nullopt;
    std::optional<std::string> password(std::move(*decoded));
    envoi::credentials::wipeText(*decoded);  // a short one leaves its bytes where it was
    return password;
  };
  // The mailer is owned by the send function that startMailer returns (the
  // driver drops it before releaseLibrary); the address check only looks at
  // it while it lives.
  auto current = std::make_shared<std::weak_ptr<envoi::delivery::Mailer>>();
  seams.checkAddress = [current](const std::string& recipient) -> envoi::Result<void> {
    if (const auto mailer = current->lock()) return mailer->checkAddress(recipient);
    return {};
  };
  seams.lookupMailExchangers = [](const std::string& recipient) {
    return envoi::delivery::lookupMailExchangers(recipient, envoi::platform::stopFlag());
  };
  seams.startMailer = [current](const envoi::app::SendOptions& options, std::string body,
                                const std::string& password) -> envoi::app::SendFunction {
    auto mailer = std::make_shared<envoi::delivery::Mailer>(envoi::app::mailSettingsFrom(options),
                                                            std::move(body), password, std::cerr,
                                                            envoi::platform::stopFlag());
    *current = mailer;
    return [mailer](const std::string& recipient, const std::vector<std::string>& servers) {
      return mailer->send(recipient, servers);
    };
  };
  seams.interrupted = [] { return *envoi::platform::stopFlag() != 0; };
  seams.stopFlag = envoi::platform::stopFlag();
  return seams;
}

}  // namespace

int main(int argc, char** argv) {
  // The process will hold the password: no core file, no other process
  // reading its memory.
  envoi::platform::makeUndumpable();
  envoi::platform::holdStandardDescriptors();
  envoi::platform::ignoreBrokenPipes();
  envoi::platform::dropTlsKeyLog();
  envoi::platform::catchStopSignals();
  const envoi::platform::ConsoleText consoleText;

  // The run parses its own copy of the arguments, and counts and indexes on
  // it alone; the process's own arguments, which other users can read in the
  // process list, lose the password values found there.
  std::vector<std::string> arguments = envoi::platform::programArguments(argc, argv);
  const std::vector<const char*> view = argumentPointers(arguments);
  const int count = static_cast<int>(arguments.size());
  const std::vector<int> passwordValues =
      envoi::app::hidePasswordValues(count, view.data(), argc, argv);

  const envoi::app::Seams seams = realSeams(arguments, passwordValues);
  const int status = envoi::app::runEnvoi(count, view.data(), seams, std::cout, std::cerr);
  envoi::credentials::wipeStack();
  return status;
}
