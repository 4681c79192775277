// The run's DNSSEC validator over libunbound: one context, its queries run
// on the library's own thread, waited for here in short slices.
#include "dnssec/validator.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <utility>

#include "base/ascii.hpp"
#include "dnssec/unbound_answer.hpp"
#include "dnssec/unbound_api.hpp"
#include "platform/dns_wait.hpp"
#include "platform/name_servers.hpp"
#include "platform/readable_wait.hpp"

namespace envoi::dnssec {
namespace {

using Clock = std::chrono::steady_clock;

// The longest one wait for the library's channel of results lasts before
// the stop and the deadline are looked at again: short beside the DNS
// deadline and the time a stop may take to be heard.
constexpr std::chrono::milliseconds kSlice{50};

constexpr int kClassIn = 1;

struct ContextDelete {
  const UnboundApi* ub;
  void operator()(ub_ctx* context) const noexcept { ub->ctx_delete(context); }
};
using Context = std::unique_ptr<ub_ctx, ContextDelete>;

struct ResultFree {
  const UnboundApi* ub;
  void operator()(ub_result* result) const noexcept { ub->resolve_free(result); }
};
using OwnedResult = std::unique_ptr<ub_result, ResultFree>;

// A question as the run keeps it: the name in lower case without its
// trailing dot (the root is empty), and the type.
using Key = std::pair<std::string, int>;

Key keyOf(const Question& question) {
  std::string name = asciiLowered(question.name);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return {std::move(name), question.type};
}

// One query handed to the library, and what came back.
struct Pending {
  const UnboundApi* ub = nullptr;  // for freeing its result
  Key key;
  int id = 0;
  bool done = false;
  bool answered = false;  // done with a result, not with the library's error
  Answer answer;
};

// Called from inside ub_process, on the thread that waits.
void onResult(void* data, int error, ub_result* result) {
  auto* pending = static_cast<Pending*>(data);
  const OwnedResult owned(result, ResultFree{pending->ub});
  pending->done = true;
  if (error != 0 || !owned) return;
  pending->answer = answerOf(*owned);
  pending->answered = true;
}

// The settings beyond the forwarders and the anchor. A run is short, so the
// caches are small; what one answer can hold is bounded by DNS's own
// message size, and the waits here by the run's deadline.
struct Option {
  const char* name;
  const char* value;
};
constexpr Option kOptions[] = {
    // No queries of the library's own about the trust anchor.
    {"trust-anchor-signaling:", "no"},
    // The names the library would answer itself: asked of the name servers
    // instead, as the system's resolver does.
    {"local-zone:", "test. transparent"},
    {"local-zone:", "invalid. transparent"},
    {"local-zone:", "onion. transparent"},
    {"local-zone:", "home.arpa. transparent"},
    {"local-zone:", "localhost. transparent"},
    {"msg-cache-size:", "1m"},
    {"rrset-cache-size:", "2m"},
    {"key-cache-size:", "1m"},
    {"neg-cache-size:", "256k"},
    {"infra-cache-numhosts:", "64"},
};

// Forwarders, anchor and settings on a fresh context, or why not.
Result<void> configure(const UnboundApi& ub, ub_ctx* context,
                       const std::vector<std::string>& servers, const std::string& anchor) {
  const auto libraryText = [&ub](int error) { return std::string(ub.strerror(error)); };
  // First of all: without it the library would fork a process for its
  // queries, a copy of the run's memory.
  if (const int error = ub.ctx_async(context, 1); error != 0)
    return Failure{"the DNSSEC validator cannot run on a thread: " + libraryText(error), ""};
  // The library's own log lines (to standard error by default) are not the
  // run's to show: what matters comes back in the answers.
  ub.ctx_debugout(context, nullptr);
  for (const std::string& server : servers)
    if (const int error = ub.ctx_set_fwd(context, server.c_str()); error != 0)
      return Failure{
          "the DNSSEC validator refused the name server " + server + ": " + libraryText(error), ""};
  if (const int error = ub.ctx_add_ta_file(context, anchor.c_str()); error != 0)
    return Failure{
        "the DNSSEC validator refused the trust anchor " + anchor + ": " + libraryText(error), ""};
  for (const Option& option : kOptions)
    if (const int error = ub.ctx_set_option(context, option.name, option.value); error != 0)
      return Failure{std::string("the DNSSEC validator refused the setting ") + option.name + " " +
                         option.value + ": " + libraryText(error),
                     ""};
  return {};
}

enum class WaitEnd { kDone, kStopped, kPastDeadline };

}  // namespace

struct Validator::Impl {
  Impl(const UnboundApi& api, Context made, const platform::StopFlag* stopFlag)
      : ub(api), context(std::move(made)), stop(stopFlag) {}
  ~Impl() { cancelRootKeys(); }

  bool send(Pending& pending);
  void cancel(Pending& pending);
  void cancelRootKeys();
  WaitEnd waitFor(const std::function<bool()>& finished, Clock::time_point deadline);
  void keep(const Pending& pending);
  std::unique_ptr<Pending> pending(Key key) const;

  const UnboundApi& ub;
  Context context;
  const platform::StopFlag* stop;
  std::map<Key, Answer> kept;
  std::unique_ptr<Pending> rootKeys;
  Clock::time_point rootKeysDeadline;
  std::optional<bool> reaches;
};

// Hands `pending` to the library; false (and done, unanswered) when it
// refused the query.
bool Validator::Impl::send(Pending& pending) {
  const std::string name = pending.key.first.empty() ? "." : pending.key.first;
  if (ub.resolve_async(context.get(), name.c_str(), pending.key.second, kClassIn, &pending,
                       onResult, &pending.id) == 0)
    return true;
  pending.done = true;
  return false;
}

// The library forgets `pending` and never calls back for it.
void Validator::Impl::cancel(Pending& pending) {
  if (!pending.done) ub.cancel(context.get(), pending.id);
  pending.done = true;
}

void Validator::Impl::cancelRootKeys() {
  if (rootKeys) cancel(*rootKeys);
  rootKeys.reset();
}

WaitEnd Validator::Impl::waitFor(const std::function<bool()>& finished,
                                 Clock::time_point deadline) {
  while (true) {
    if (ub.poll(context.get()) != 0) ub.process(context.get());
    if (finished()) return WaitEnd::kDone;
    if (platform::stopRequested(stop)) return WaitEnd::kStopped;
    if (Clock::now() >= deadline) return WaitEnd::kPastDeadline;
    platform::awaitReadable(ub.fd(context.get()), kSlice);
  }
}

void Validator::Impl::keep(const Pending& pending) {
  if (pending.answered) kept[pending.key] = pending.answer;
}

std::unique_ptr<Pending> Validator::Impl::pending(Key key) const {
  auto made = std::make_unique<Pending>();
  made->ub = &ub;
  made->key = std::move(key);
  return made;
}

Result<std::unique_ptr<Validator>> Validator::make(const platform::StopFlag* stop) {
  Result<std::vector<std::string>> servers = platform::systemNameServers();
  if (!servers) return servers.failure();
  const std::string anchor = platform::rootAnchorFile();
  // The library reads the file only at its first query; a missing one is
  // told here. Nothing is ever written to it.
  if (!std::ifstream(anchor, std::ios::binary))
    return Failure{"the root's trust anchor cannot be read: " + anchor, ""};
  const Result<const UnboundApi*> api = unboundApi();
  if (!api)
    return Failure{"the DNSSEC validator's library cannot be used: " + api.failure().error, ""};
  const UnboundApi& ub = **api;
  Context context(ub.ctx_create(), ContextDelete{&ub});
  if (!context) return Failure{"the DNSSEC validator cannot be made", ""};
  if (Result<void> done = configure(ub, context.get(), *servers, anchor); !done)
    return done.failure();
  return std::unique_ptr<Validator>(
      new Validator(std::make_unique<Impl>(ub, std::move(context), stop)));
}

Validator::Validator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Validator::~Validator() = default;

void Validator::startProbe() {
  if (impl_->rootKeys || impl_->reaches) return;
  impl_->rootKeys = impl_->pending({"", kTypeDnskey});
  impl_->rootKeysDeadline = Clock::now() + platform::dnsLookupDeadline();
  impl_->send(*impl_->rootKeys);
}

bool Validator::dnssecReaches() {
  if (impl_->reaches) return *impl_->reaches;
  startProbe();
  Pending& keys = *impl_->rootKeys;
  const WaitEnd end = impl_->waitFor([&keys] { return keys.done; }, impl_->rootKeysDeadline);
  if (end == WaitEnd::kStopped) {
    impl_->cancelRootKeys();
    return false;
  }
  impl_->keep(keys);
  impl_->reaches = end == WaitEnd::kDone && keys.answered &&
                   keys.answer.security == Security::secure && !keys.answer.records.empty();
  impl_->cancelRootKeys();
  return *impl_->reaches;
}

Result<std::vector<Answer>> Validator::ask(const std::vector<Question>& questions) {
  const Clock::time_point deadline = Clock::now() + platform::dnsLookupDeadline();
  std::map<Key, std::unique_ptr<Pending>> sent;
  for (const Question& question : questions) {
    Key key = keyOf(question);
    if (impl_->kept.count(key) != 0 || sent.count(key) != 0) continue;
    std::unique_ptr<Pending> pending = impl_->pending(key);
    impl_->send(*pending);
    sent.emplace(std::move(key), std::move(pending));
  }
  const auto allDone = [&sent] {
    for (const auto& entry : sent)
      if (!entry.second->done) return false;
    return true;
  };
  const WaitEnd end = impl_->waitFor(allDone, deadline);
  for (auto& entry : sent) {
    impl_->keep(*entry.second);
    impl_->cancel(*entry.second);
  }
  if (end == WaitEnd::kStopped) return Failure::stop();
  std::vector<Answer> answers;
  for (const Question& question : questions) {
    const auto found = impl_->kept.find(keyOf(question));
    answers.push_back(found != impl_->kept.end() ? found->second : Answer{});
  }
  return answers;
}

}  // namespace envoi::dnssec
