// The MX query over the Windows DNS API.
#include <windows.h>
// After windows.h, which it needs.
#include <windns.h>

#include <memory>

#include "platform/mx_query.hpp"

namespace envoi::platform {
namespace {

struct RecordListFree {
  void operator()(DNS_RECORDA* list) const noexcept { DnsFree(list, DnsFreeRecordList); }
};
using RecordList = std::unique_ptr<DNS_RECORDA, RecordListFree>;

// What DnsQuery_A says of `name`, read into plain records.
Result<MxAnswer> query(const std::string& name) {
  DNS_RECORDA* found = nullptr;
  const DNS_STATUS status = DnsQuery_A(name.c_str(), DNS_TYPE_MX, DNS_QUERY_STANDARD, nullptr,
                                       reinterpret_cast<PDNS_RECORD*>(&found), nullptr);
  const RecordList list(found);
  MxAnswer answer;
  if (status == DNS_INFO_NO_RECORDS) {
    answer.noRecords = true;
    return answer;
  }
  // DNS_ERROR_RCODE_NAME_ERROR (no such name), server failures, no answer.
  if (status != 0) return Failure{"no answer", ""};
  answer.question = name;
  for (const DNS_RECORDA* record = list.get(); record != nullptr; record = record->pNext) {
    if (record->Flags.S.Section != DnsSectionAnswer || record->pName == nullptr) continue;
    if (record->wType == DNS_TYPE_MX && record->Data.MX.pNameExchange != nullptr) {
      answer.records.push_back({DnsRecord::Type::kMx, record->pName, record->Data.MX.wPreference,
                                record->Data.MX.pNameExchange});
    } else if (record->wType == DNS_TYPE_CNAME && record->Data.CNAME.pNameHost != nullptr) {
      answer.records.push_back(
          {DnsRecord::Type::kAlias, record->pName, 0, record->Data.CNAME.pNameHost});
    }
  }
  return answer;
}

}  // namespace

// The DNS API makes its tries inside one call, so there is no point between
// them at which to look at the stop flag; the caller waits for this on a
// thread of its own.
Result<MxAnswer> queryMailExchangers(const std::string& name, const StopFlag* /*stop*/) {
  return query(name);
}

}  // namespace envoi::platform
