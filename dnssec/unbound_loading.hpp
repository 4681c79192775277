// libunbound opened at run time: the library and the table of its functions.
#pragma once

#include <string>

#include "base/failure.hpp"
#include "dnssec/unbound_api.hpp"
#include "platform/shared_library.hpp"

namespace envoi::dnssec {

struct LoadedUnbound {
  platform::SharedLibrary library;
  UnboundApi functions;  // valid while `library` is open
};

// The library of file name `fileName` with every function of the table
// taken from it; a failure saying why when it cannot be opened or lacks one.
Result<LoadedUnbound> loadUnbound(const std::string& fileName);

}  // namespace envoi::dnssec
