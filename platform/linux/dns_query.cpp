// One query to glibc's resolver, its tries made one at a time.
#include "platform/linux/dns_query.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "platform/dns_wait.hpp"

namespace envoi::platform {

Resolver openResolver() {
  // Value-initialised: res_ninit wants a zeroed state.
  auto state = std::make_unique<ResolverState>();
  if (res_ninit(state.get()) != 0) return nullptr;
  return Resolver(state.release());
}

std::chrono::milliseconds dnsLookupDeadline() {
  // The settings as every query reads them: res_ninit takes resolv.conf and
  // RES_OPTIONS, as getaddrinfo's queries do. Read once for the run, not
  // once more beside every query.
  static const std::chrono::milliseconds deadline = [] {
    if (const Resolver resolver = openResolver())
      return resolverDeadline(resolver->retrans, resolver->retry, resolver->nscount);
    // The resolver's own defaults: 5 seconds, 2 tries, the one local server.
    return resolverDeadline(RES_TIMEOUT, RES_DFLRETRY, 1);
  }();
  return deadline;
}

DnsReply queryResolver(const std::string& name, ns_type type, const StopFlag* stop) {
  DnsReply reply;
  const Resolver resolver = openResolver();
  if (!resolver) return reply;

  // The largest message DNS can carry, so that no answer is cut short here.
  reply.answer.resize(NS_MAXMSG);
  // The resolver's tries one at a time, so that a stop is heard between them.
  const int tries = std::max(resolver->retry, 1);
  resolver->retry = 1;
  int length = -1;
  for (int round = 0; round < tries && length < 0; ++round) {
    if (round > 0 && (resolver->res_h_errno != TRY_AGAIN || stopRequested(stop))) break;
    length = res_nquery(resolver.get(), name.c_str(), ns_c_in, type, reply.answer.data(),
                        static_cast<int>(reply.answer.size()));
  }
  if (length < 0) {
    // NO_DATA: the name exists but has no such record. Every other outcome
    // (no such name, server failure or refusal, no answer) is a failure.
    reply.answer.clear();
    if (resolver->res_h_errno == NO_DATA) reply.status = DnsReply::Status::kNoData;
    return reply;
  }
  reply.answer.resize(std::min(static_cast<std::size_t>(length), reply.answer.size()));
  reply.status = DnsReply::Status::kAnswered;
  return reply;
}

}  // namespace envoi::platform
