// The TXT query over the Windows DNS API.
#include <windows.h>
// After windows.h, which it needs.
#include <windns.h>

#include <memory>

#include "platform/txt_query.hpp"

namespace envoi::platform {
namespace {

struct RecordListFree {
  void operator()(DNS_RECORDA* list) const noexcept { DnsFree(list, DnsFreeRecordList); }
};
using RecordList = std::unique_ptr<DNS_RECORDA, RecordListFree>;

// The strings of one TXT record, joined with nothing between.
std::string joinStrings(const DNS_TXT_DATAA& data) {
  std::string text;
  for (DWORD i = 0; i < data.dwStringCount; ++i) {
    if (data.pStringArray[i] != nullptr) text += data.pStringArray[i];
  }
  return text;
}

// What DnsQuery_A says of `name`, read into plain texts.
Result<TxtAnswer> query(const std::string& name) {
  DNS_RECORDA* found = nullptr;
  const DNS_STATUS status = DnsQuery_A(name.c_str(), DNS_TYPE_TEXT, DNS_QUERY_STANDARD, nullptr,
                                       reinterpret_cast<PDNS_RECORD*>(&found), nullptr);
  const RecordList list(found);
  TxtAnswer answer;
  if (status == DNS_INFO_NO_RECORDS) {
    answer.noRecords = true;
    return answer;
  }
  // DNS_ERROR_RCODE_NAME_ERROR (no such name), server failures, no answer.
  if (status != 0) return Failure{"no answer", ""};
  for (const DNS_RECORDA* record = list.get(); record != nullptr; record = record->pNext) {
    if (record->Flags.S.Section != DnsSectionAnswer || record->wType != DNS_TYPE_TEXT) continue;
    answer.records.push_back(joinStrings(record->Data.TXT));
  }
  return answer;
}

}  // namespace

// The DNS API makes its tries inside one call, so there is no point between
// them at which to look at the stop flag; the caller waits for this on a
// thread of its own.
Result<TxtAnswer> queryTxtRecords(const std::string& name, const StopFlag* /*stop*/) {
  return query(name);
}

}  // namespace envoi::platform
