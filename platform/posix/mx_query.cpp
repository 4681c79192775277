// The MX query over glibc's resolver.
#include "platform/mx_query.hpp"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "platform/posix/dns_answer.hpp"

namespace envoi::platform {
namespace {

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

// A resolver state read from /etc/resolv.conf, or null when it cannot be set up.
Resolver openResolver() {
  // Value-initialised: res_ninit wants a zeroed state.
  auto state = std::make_unique<ResolverState>();
  if (res_ninit(state.get()) != 0) return nullptr;
  return Resolver(state.release());
}

}  // namespace

MxAnswer queryMailExchangers(const std::string& name, const StopFlag* stop) {
  const Resolver resolver = openResolver();
  if (!resolver) return {};

  // The largest message DNS can carry, so that no answer is cut short here.
  std::vector<unsigned char> answer(NS_MAXMSG);
  // The resolver's tries one at a time, so that a stop is heard between them.
  const int tries = std::max(resolver->retry, 1);
  resolver->retry = 1;
  int length = -1;
  for (int round = 0; round < tries && length < 0; ++round) {
    if (round > 0 && (resolver->res_h_errno != TRY_AGAIN || stopRequested(stop))) break;
    length = res_nquery(resolver.get(), name.c_str(), ns_c_in, ns_t_mx, answer.data(),
                        static_cast<int>(answer.size()));
  }
  if (length < 0) {
    // NO_DATA: the name exists but has no MX record. Every other outcome
    // (no such name, server failure or refusal, no answer) is a failure.
    MxAnswer none;
    if (resolver->res_h_errno == NO_DATA) none.status = MxAnswer::Status::kNoRecords;
    return none;
  }
  return readMxAnswer(answer.data(), std::min(static_cast<std::size_t>(length), answer.size()));
}

}  // namespace envoi::platform
