// A test tool: asks the run's DNSSEC validator, as envoi makes it, and
// prints what it answered, so that the end-to-end tests can hold the answers
// against a real signed zone.
//
//   dnssec_ask [--reaches] NAME TYPE [NAME TYPE...]
//
// TYPE is A, AAAA, MX, TLSA, DNSKEY or a number. With --reaches, the first
// line is "reaches yes" or "reaches no": whether the root's keys came back
// secure (dnssecReaches). Then one line per question, in order:
//
//   NAME TYPE SECURITY EXISTENCE CANONICAL COUNT [HEX...] [why=TEXT]
//
// SECURITY is secure, insecure, bogus or unanswered; EXISTENCE exists or
// nxdomain; CANONICAL is "-" when no CNAME was on the way; each record's
// rdata in lower-case hex; TEXT (bogus only) runs to the end of the line,
// every byte outside printable ASCII and "\" as \xHH.
// Exit status: 0 answered, 1 no validator (the reason on stderr), 2 usage,
// 3 stopped (SIGINT, SIGTERM).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/hex_digits.hpp"
#include "dnssec/validator.hpp"
#include "platform/process.hpp"

namespace {

using envoi::dnssec::Security;

int typeOf(const std::string& text) {
  if (text == "A") return envoi::dnssec::kTypeA;
  if (text == "AAAA") return envoi::dnssec::kTypeAaaa;
  if (text == "MX") return envoi::dnssec::kTypeMx;
  if (text == "TLSA") return envoi::dnssec::kTypeTlsa;
  if (text == "DNSKEY") return envoi::dnssec::kTypeDnskey;
  return std::atoi(text.c_str());
}

const char* securityText(Security security) {
  switch (security) {
    case Security::secure:
      return "secure";
    case Security::insecure:
      return "insecure";
    case Security::bogus:
      return "bogus";
    case Security::unanswered:
      break;
  }
  return "unanswered";
}

std::string hexOf(const std::string& bytes) {
  std::string out;
  for (const char byte : bytes)
    envoi::appendHexByte(out, static_cast<unsigned char>(byte), envoi::HexCase::lower);
  return out;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += c;
      continue;
    }
    out += "\\x";
    envoi::appendHexByte(out, static_cast<unsigned char>(c), envoi::HexCase::lower);
  }
  return out;
}

void print(const envoi::dnssec::Question& question, const envoi::dnssec::Answer& answer) {
  std::cout << question.name << ' ' << question.type << ' ' << securityText(answer.security) << ' '
            << (answer.nameExists ? "exists" : "nxdomain") << ' '
            << (answer.canonical.empty() ? "-" : answer.canonical) << ' ' << answer.records.size();
  for (const std::string& record : answer.records) std::cout << ' ' << hexOf(record);
  if (!answer.why.empty()) std::cout << " why=" << escaped(answer.why);
  std::cout << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool reachesFirst = !args.empty() && args.front() == "--reaches";
  if (reachesFirst) args.erase(args.begin());
  if (args.size() % 2 != 0 || (args.empty() && !reachesFirst)) {
    std::cerr << "usage: dnssec_ask [--reaches] NAME TYPE [NAME TYPE...]\n";
    return 2;
  }
  envoi::platform::catchStopSignals();
  const envoi::platform::StopFlag* stop = envoi::platform::stopFlag();
  auto validator = envoi::dnssec::Validator::make(stop);
  if (!validator) {
    std::cerr << "dnssec_ask: " << validator.failure().error << '\n';
    return 1;
  }
  if (reachesFirst) {
    const bool reaches = (*validator)->dnssecReaches();
    if (envoi::platform::stopRequested(stop)) return 3;
    std::cout << "reaches " << (reaches ? "yes" : "no") << std::endl;
  }
  std::vector<envoi::dnssec::Question> questions;
  for (std::size_t i = 0; i < args.size(); i += 2)
    questions.push_back({args[i], typeOf(args[i + 1])});
  const auto answers = (*validator)->ask(questions);
  if (!answers) return 3;
  for (std::size_t i = 0; i < questions.size(); ++i) print(questions[i], (*answers)[i]);
  return 0;
}
