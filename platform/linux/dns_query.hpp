// One query to glibc's resolver, its answer handed over as raw bytes.
#pragma once

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/stop_flag.hpp"

namespace envoi::platform {

// The resolver's state record (res_state is a pointer to it).
using ResolverState = std::remove_pointer_t<res_state>;

// res_nclose may only follow a successful res_ninit, so only an initialised
// state is ever put in this owner.
struct ResolverClose {
  void operator()(ResolverState* state) const noexcept {
    res_nclose(state);
    delete state;
  }
};
using Resolver = std::unique_ptr<ResolverState, ResolverClose>;

// A resolver state read from /etc/resolv.conf (and RES_OPTIONS), or null
// when it cannot be set up.
Resolver openResolver();

struct DnsReply {
  enum class Status {
    kAnswered,  // `answer` holds the message the server sent
    kNoData,    // the name exists but has no record of the type asked for
    kFailed,    // no resolver, no such name, a server failure or refusal, no answer
  };
  Status status = Status::kFailed;
  std::vector<unsigned char> answer;
};

// Asks the resolver configured by /etc/resolv.conf for the records of
// `type` (class IN) of `name` and returns the answer it got. Its tries are
// made one by one, so that once `*stop` (when given) is not zero no further
// try starts. The resolver's state is released before this returns.
DnsReply queryResolver(const std::string& name, ns_type type, const StopFlag* stop);

}  // namespace envoi::platform
