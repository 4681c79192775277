// Process entry: wires the run driver to libcurl and the delivery code.
#include <curl/curl.h>

#include <iostream>

#include "app/driver.hpp"
#include "delivery/mx_lookup.hpp"
#include "delivery/smtp_submit.hpp"

int main(int argc, char** argv) {
  envoi::app::Seams seams;
  seams.initLibrary = [] { curl_global_init(CURL_GLOBAL_ALL); };
  seams.releaseLibrary = [] { curl_global_cleanup(); };
  seams.decodePassword = [](const std::string&) { return std::string(); };
  seams.lookupMailExchanger = envoi::delivery::lookupMailExchanger;
  seams.sendMail = [](const envoi::SendOptions& options, const std::string& recipient,
                      const std::string& server, const std::string& body,
                      const std::string& password, std::string& error) {
    return envoi::delivery::sendMail(options, recipient, server, body, password, error);
  };
  return envoi::app::runEnvoi(argc, argv, seams, std::cout, std::cerr);
}
