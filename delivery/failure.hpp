// Why a step of a delivery failed, in the two forms a run reports it.
#pragma once

#include <string>

namespace envoi::delivery {

// What fails a recipient: `error` goes into the summary (one of envoi's own
// texts or libcurl's text for a result code), `detail` is the line of detail
// for standard error (empty: none).
struct Failure {
  std::string error;
  std::string detail;
};

}  // namespace envoi::delivery
