// The functions of libunbound that the validator calls, reached through one
// table. How the table is filled is the build's choice, one source per way:
// from the library opened at run time, the first time a run makes its
// validator (a run that never makes one maps nothing more at start-up), or
// from the library linked into the program where there is no shared one.
#pragma once

#include <unbound.h>

#include "base/failure.hpp"

namespace envoi::dnssec {

struct UnboundApi {
  decltype(&ub_ctx_create) ctx_create = nullptr;
  decltype(&ub_ctx_async) ctx_async = nullptr;
  decltype(&ub_ctx_delete) ctx_delete = nullptr;
  decltype(&ub_ctx_set_fwd) ctx_set_fwd = nullptr;
  decltype(&ub_ctx_add_ta_file) ctx_add_ta_file = nullptr;
  decltype(&ub_ctx_set_option) ctx_set_option = nullptr;
  decltype(&ub_ctx_debugout) ctx_debugout = nullptr;
  decltype(&ub_resolve_async) resolve_async = nullptr;
  decltype(&ub_poll) poll = nullptr;
  decltype(&ub_process) process = nullptr;
  decltype(&ub_fd) fd = nullptr;
  decltype(&ub_cancel) cancel = nullptr;
  decltype(&ub_resolve_free) resolve_free = nullptr;
  decltype(&ub_strerror) strerror = nullptr;
};

// The table, filled at the first call and the same for the rest of the
// run; or why the library cannot be had (the same failure at every call).
Result<const UnboundApi*> unboundApi();

}  // namespace envoi::dnssec
