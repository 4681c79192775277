// The TXT query over glibc's resolver.
#include "platform/txt_query.hpp"

#include "platform/linux/dns_answer.hpp"
#include "platform/linux/dns_query.hpp"

namespace envoi::platform {

Result<TxtAnswer> queryTxtRecords(const std::string& name, const StopFlag* stop) {
  const DnsReply reply = queryResolver(name, ns_t_txt, stop);
  if (reply.status == DnsReply::Status::kAnswered)
    return readTxtAnswer(reply.answer.data(), reply.answer.size());
  if (reply.status != DnsReply::Status::kNoData) return Failure{"no answer", ""};
  TxtAnswer none;
  none.noRecords = true;
  return none;
}

}  // namespace envoi::platform
