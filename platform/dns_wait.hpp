// A deadline of envoi's own on every lookup through the system's resolver
// (MX and TXT queries, a server's addresses, the machine's own name), and
// the run's memory of names whose lookup passed it.
//
// The resolver's own time limits do not always hold: an answer cut short
// over UDP (TC set) is asked for again over TCP, and glibc reads that reply
// without any time limit, so a server that takes the connection and never
// answers would hold the lookup, and the run, for good. The lookup runs on a
// thread of its own (awaitLookup) that is left behind when the deadline
// passes, as after a stop; so that such threads cannot pile up, a name whose
// lookup of one kind passed its deadline fails at once for the rest of the
// run, without a new thread, and a lookup that gets no thread is not run.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "platform/lookup_wait.hpp"
#include "platform/stop_flag.hpp"

namespace envoi::platform {

// What a lookup asks for: each kind has its own memory of slow names.
enum class DnsLookup { kMx, kTxt, kAddresses, kOwnName };

// The bounds of the deadline on Linux, whatever the resolver's settings say.
// The floor leaves time for a reply cut short over UDP to be had over TCP
// from a distant server even with `timeout:1 attempts:1`; the ceiling keeps
// a run going when the settings allow minutes (30 s × 5 tries × 3 servers).
inline constexpr std::chrono::seconds kDnsDeadlineFloor{5};
inline constexpr std::chrono::seconds kDnsDeadlineCeiling{60};

// The deadline that the resolver's settings give, as res_ninit reads them
// (resolv.conf and RES_OPTIONS): `retransSeconds` (timeout:) × `retry`
// (attempts:) × `nameServers`, the longest its own tries can take, and one
// second more, so that where its own time limit works its own failure
// comes first; held between kDnsDeadlineFloor and kDnsDeadlineCeiling. A
// value below 1 counts as 1, as the resolver makes at least one try of at
// least a second at one server. Pure.
std::chrono::milliseconds resolverDeadline(int retransSeconds, int retry, int nameServers);

// How long one lookup is waited for: on Linux resolverDeadline of the
// resolver's settings as the run first reads them (the defaults when they
// cannot be read); on
// Windows a fixed 30 seconds, well beyond the DNS client's own time limits
// at their defaults.
std::chrono::milliseconds dnsLookupDeadline();

// Whether a lookup of `kind` for `name` (ASCII case aside) passed its
// deadline earlier in the run; and the note that it did. Safe from any
// thread.
bool passedDeadlineBefore(DnsLookup kind, const std::string& name);
void notePassedDeadline(DnsLookup kind, const std::string& name);

// `lookup()` for `name`, waited for as awaitLookup does until a stop or
// dnsLookupDeadline() from now. A name whose lookup of this kind passed its
// deadline before ends at once as kPastDeadline, and so does every later
// one once this one passes it.
template <typename Lookup>
auto waitForDnsLookup(DnsLookup kind, const std::string& name, Lookup lookup, const StopFlag* stop)
    -> Awaited<decltype(lookup())> {
  if (passedDeadlineBefore(kind, name)) return {LookupEnd::kPastDeadline, std::nullopt};
  auto waited =
      awaitLookup(std::move(lookup), stop, std::chrono::steady_clock::now() + dnsLookupDeadline());
  if (waited.end == LookupEnd::kPastDeadline) notePassedDeadline(kind, name);
  return waited;
}

}  // namespace envoi::platform
