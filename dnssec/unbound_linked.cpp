// The table of libunbound's functions where the library is linked into the
// program.
#include "dnssec/unbound_api.hpp"

namespace envoi::dnssec {
namespace {

// Field by field: several of the functions share a type.
UnboundApi linkedFunctions() {
  UnboundApi api;
  api.ctx_create = ub_ctx_create;
  api.ctx_async = ub_ctx_async;
  api.ctx_delete = ub_ctx_delete;
  api.ctx_set_fwd = ub_ctx_set_fwd;
  api.ctx_add_ta_file = ub_ctx_add_ta_file;
  api.ctx_set_option = ub_ctx_set_option;
  api.ctx_debugout = ub_ctx_debugout;
  api.resolve_async = ub_resolve_async;
  api.poll = ub_poll;
  api.process = ub_process;
  api.fd = ub_fd;
  api.cancel = ub_cancel;
  api.resolve_free = ub_resolve_free;
  api.strerror = ub_strerror;
  return api;
}

}  // namespace

Result<const UnboundApi*> unboundApi() {
  static const UnboundApi api = linkedFunctions();
  return &api;
}

}  // namespace envoi::dnssec
