// The run's stop request, as the delivery code sees it: a flag that a signal
// or console handler sets, read wherever the run may wait.
#pragma once

#include "platform/stop_flag.hpp"

namespace envoi::delivery {

using platform::StopFlag;
using platform::stopRequested;

}  // namespace envoi::delivery
