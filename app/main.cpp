// Process entry: wires the run driver to libcurl, the password decoder and
// the delivery code.
#include <curl/curl.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/driver.hpp"
#include "app/options.hpp"
#include "credentials/password_decoder.hpp"
#include "delivery/mx_lookup.hpp"
#include "delivery/smtp_submit.hpp"

int main(int argc, char** argv) {
  // The run works on its own copy of the arguments; the process's vector,
  // which other users can read in the process list, loses the password.
  const std::vector<std::string> arguments(argv, argv + argc);
  envoi::app::hidePasswordValues(argc, argv);
  std::vector<const char*> view;
  for (const auto& argument : arguments) view.push_back(argument.c_str());
  view.push_back(nullptr);

  envoi::app::Seams seams;
  seams.initLibrary = [] { curl_global_init(CURL_GLOBAL_ALL); };
  seams.releaseLibrary = [] { curl_global_cleanup(); };
  seams.decodePassword = [](const std::string& typed) {
    return envoi::credentials::decodePassword(typed);
  };
  seams.lookupMailExchanger = envoi::delivery::lookupMailExchanger;
  // The driver hands the same body text to every submission of the run, so
  // its wire form (line ends, encoding) is made once, at the first one.
  const std::string* preparedFrom = nullptr;
  envoi::delivery::BodyForm prepared;
  seams.sendMail = [&](const envoi::SendOptions& options, const std::string& recipient,
                       const std::string& server, const std::string& body,
                       const std::string& password, std::string& error) {
    if (preparedFrom != &body) {
      prepared = envoi::delivery::prepareBody(body);
      preparedFrom = &body;
    }
    return envoi::delivery::sendMail(options, recipient, server, prepared, password, error,
                                     std::cerr);
  };
  return envoi::app::runEnvoi(argc, view.data(), seams, std::cout, std::cerr);
}
