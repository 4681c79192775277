// The MX query over glibc's resolver.
#include "platform/mx_query.hpp"

#include "platform/linux/dns_answer.hpp"
#include "platform/linux/dns_query.hpp"

namespace envoi::platform {

Result<MxAnswer> queryMailExchangers(const std::string& name, const StopFlag* stop) {
  const DnsReply reply = queryResolver(name, ns_t_mx, stop);
  if (reply.status == DnsReply::Status::kAnswered)
    return readMxAnswer(reply.answer.data(), reply.answer.size());
  if (reply.status != DnsReply::Status::kNoData) return Failure{"no answer", ""};
  MxAnswer none;
  none.noRecords = true;
  return none;
}

}  // namespace envoi::platform
