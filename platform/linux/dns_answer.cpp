// DNS answers read with the system resolver's message parser.
#include "platform/linux/dns_answer.hpp"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <climits>
#include <utility>

namespace envoi::platform {
namespace {

Failure unreadable() { return Failure{"an unreadable answer", ""}; }

// Sets `message` to the `length` bytes at `answer` and `question` to its
// question. False unless they are a well-formed answer without an error code
// to exactly one question, of `type` in class IN.
bool openAnswer(const unsigned char* answer, std::size_t length, ns_type type, ns_msg& message,
                ns_rr& question) {
  if (answer == nullptr || length > static_cast<std::size_t>(INT_MAX)) return false;
  if (ns_initparse(answer, static_cast<int>(length), &message) < 0) return false;
  if (ns_msg_getflag(message, ns_f_rcode) != ns_r_noerror) return false;
  return ns_msg_count(message, ns_s_qd) == 1 && ns_parserr(&message, ns_s_qd, 0, &question) >= 0 &&
         ns_rr_type(question) == type && ns_rr_class(question) == ns_c_in;
}

// The MX and alias records of the answer section, in order. False when one
// is malformed.
bool readRecords(ns_msg& message, std::vector<DnsRecord>& records) {
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) < 0) return false;
    const unsigned char* data = ns_rr_rdata(record);
    const int dataLength = ns_rr_rdlen(record);
    char target[NS_MAXDNAME];
    if (ns_rr_type(record) == ns_t_mx) {
      // A 16-bit preference, then the exchange name, which must end inside
      // the record.
      if (dataLength < NS_INT16SZ + 1) return false;
      const int used = dn_expand(ns_msg_base(message), ns_msg_end(message), data + NS_INT16SZ,
                                 target, sizeof target);
      if (used < 0 || used > dataLength - NS_INT16SZ) return false;
      records.push_back({DnsRecord::Type::kMx, ns_rr_name(record), ns_get16(data), target});
    } else if (ns_rr_type(record) == ns_t_cname) {
      // The alias's target is the record's whole data.
      const int used =
          dn_expand(ns_msg_base(message), ns_msg_end(message), data, target, sizeof target);
      if (used < 0 || used != dataLength) return false;
      records.push_back({DnsRecord::Type::kAlias, ns_rr_name(record), 0, target});
    }
  }
  return true;
}

// Appends the character-strings of the `length` bytes of TXT data at `data`
// to `text`. False unless they are one or more strings that fill the data
// exactly.
bool joinStrings(const unsigned char* data, std::size_t length, std::string& text) {
  if (length == 0) return false;
  for (std::size_t at = 0; at < length;) {
    const std::size_t size = data[at++];
    if (size > length - at) return false;
    text.append(data + at, data + at + size);
    at += size;
  }
  return true;
}

// The texts of the TXT records of the answer section, in order. False when
// one is malformed.
bool readTexts(ns_msg& message, std::vector<std::string>& records) {
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) < 0) return false;
    if (ns_rr_type(record) != ns_t_txt) continue;
    std::string text;
    if (!joinStrings(ns_rr_rdata(record), ns_rr_rdlen(record), text)) return false;
    records.push_back(std::move(text));
  }
  return true;
}

}  // namespace

Result<MxAnswer> readMxAnswer(const unsigned char* answer, std::size_t length) {
  ns_msg message;
  ns_rr question;
  if (!openAnswer(answer, length, ns_t_mx, message, question)) return unreadable();
  MxAnswer read;
  read.question = ns_rr_name(question);
  if (!readRecords(message, read.records)) return unreadable();
  return read;
}

Result<TxtAnswer> readTxtAnswer(const unsigned char* answer, std::size_t length) {
  ns_msg message;
  ns_rr question;
  if (!openAnswer(answer, length, ns_t_txt, message, question)) return unreadable();
  TxtAnswer read;
  if (!readTexts(message, read.records)) return unreadable();
  return read;
}

}  // namespace envoi::platform
