// Process entry: wires the run driver to libcurl, the password decoder and
// the delivery code.
#include <curl/curl.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/delivery_settings.hpp"
#include "app/driver.hpp"
#include "app/options.hpp"
#include "credentials/password_decoder.hpp"
#include "credentials/wipe_text.hpp"
#include "credentials/wiping_memory.hpp"
#include "delivery/mailer.hpp"
#include "delivery/mx_lookup.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  // The process will hold the password: no core file, no other process
  // reading its memory.
  envoi::platform::makeUndumpable();
  envoi::platform::holdStandardDescriptors();
  envoi::platform::ignoreBrokenPipes();
  envoi::platform::catchStopSignals();
  envoi::platform::showUtf8OnConsole();

  // The run works on its own copy of the arguments; the process's vector,
  // which other users can read in the process list, loses the password.
  std::vector<std::string> arguments = envoi::platform::programArguments(argc, argv);
  const std::vector<int> passwordValues = envoi::app::hidePasswordValues(argc, argv);
  const std::vector<const char*> view = argumentPointers(arguments);

  // The mailer lives until the driver has sent to the last recipient and is
  // gone before libcurl's global state is released.
  std::unique_ptr<envoi::delivery::Mailer> mailer;
  envoi::app::Seams seams;
  seams.forgetArguments = [&] { wipeArguments(arguments, passwordValues); };  // parsed: unread
  // libcurl's copies of the password are in blocks that are wiped when freed.
  seams.initLibrary = [] { envoi::credentials::initCurlWithWipingMemory(CURL_GLOBAL_ALL); };
  seams.releaseLibrary = [&] {
    mailer.reset();
    curl_global_cleanup();
  };
  seams.decodePassword = [](const std::string& typed) {
    return envoi::credentials::decodePassword(typed);
  };
  seams.refuseAddress = [&](const std::string& recipient) {
    return mailer->addressRefusal(recipient);
  };
  seams.lookupMailExchangers = [](const std::string& recipient) {
    return envoi::delivery::lookupMailExchangers(recipient, envoi::platform::stopFlag());
  };
  seams.startMailer = [&](const envoi::SendOptions& options, std::string body,
                          const std::string& password) -> envoi::app::SendFunction {
    mailer = std::make_unique<envoi::delivery::Mailer>(envoi::app::mailSettingsFrom(options),
                                                       std::move(body), password, std::cerr,
                                                       envoi::platform::stopFlag());
    return [&mailer](const std::string& recipient, const std::vector<std::string>& servers,
                     std::string& error) { return mailer->send(recipient, servers, error); };
  };
  seams.interrupted = [] { return *envoi::platform::stopFlag() != 0; };
  seams.stopFlag = envoi::platform::stopFlag();
  const int status = envoi::app::runEnvoi(argc, view.data(), seams, std::cout, std::cerr);
  envoi::credentials::wipeStack();
  return status;
}
