// The table of libunbound's functions taken from the shared library, opened
// the first time a run asks for it.
#include <string>
#include <utility>

#include "dnssec/unbound_api.hpp"
#include "dnssec/unbound_loading.hpp"

namespace envoi::dnssec {
namespace {

// The library of the API that unbound.h declares, by its soname.
constexpr const char* kLibraryFile = "libunbound.so.8";

// Sets `into` to the library's function `name`, or names it in `missing`.
template <class Function>
void take(const platform::SharedLibrary& library, const char* name, Function*& into,
          std::string& missing) {
  into = reinterpret_cast<Function*>(library.symbol(name));
  if (into == nullptr && missing.empty()) missing = name;
}

}  // namespace

Result<LoadedUnbound> loadUnbound(const std::string& fileName) {
  Result<platform::SharedLibrary> opened = platform::SharedLibrary::open(fileName);
  if (!opened) return opened.failure();
  LoadedUnbound loaded{std::move(*opened), {}};
  const platform::SharedLibrary& library = loaded.library;
  UnboundApi& api = loaded.functions;
  std::string missing;
  take(library, "ub_ctx_create", api.ctx_create, missing);
  take(library, "ub_ctx_async", api.ctx_async, missing);
  take(library, "ub_ctx_delete", api.ctx_delete, missing);
  take(library, "ub_ctx_set_fwd", api.ctx_set_fwd, missing);
  take(library, "ub_ctx_add_ta_file", api.ctx_add_ta_file, missing);
  take(library, "ub_ctx_set_option", api.ctx_set_option, missing);
  take(library, "ub_ctx_debugout", api.ctx_debugout, missing);
  take(library, "ub_resolve_async", api.resolve_async, missing);
  take(library, "ub_poll", api.poll, missing);
  take(library, "ub_process", api.process, missing);
  take(library, "ub_fd", api.fd, missing);
  take(library, "ub_cancel", api.cancel, missing);
  take(library, "ub_resolve_free", api.resolve_free, missing);
  take(library, "ub_strerror", api.strerror, missing);
  if (!missing.empty()) return Failure{fileName + " has no function " + missing, ""};
  return loaded;
}

Result<const UnboundApi*> unboundApi() {
  // Opened once and never closed (nothing deletes `loaded`): the library's
  // thread may run until the process exits, past any object that could own
  // the library.
  static const Result<LoadedUnbound>* const loaded =
      new Result<LoadedUnbound>(loadUnbound(kLibraryFile));
  if (!*loaded) return loaded->failure();
  return &(*loaded)->functions;
}

}  // namespace envoi::dnssec
