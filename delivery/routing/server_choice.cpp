// The order of servers and addresses, and the run's memory of them.
#include "delivery/routing/server_choice.hpp"

namespace envoi::delivery {
namespace {

std::string key(const std::string& address, std::int32_t port) {
  return address + " " + std::to_string(port);
}

}  // namespace

const Result<std::vector<std::string>>& ServerMemory::addressesOf(const std::string& name) {
  const auto known = names_.find(name);
  if (known != names_.end()) return known->second;
  return names_.emplace(name, resolve_(name)).first->second;
}

void ServerMemory::markDead(const std::string& address, std::int32_t port, Failure failure) {
  dead_[key(address, port)] = std::move(failure);
}

const Failure* ServerMemory::deadEnd(const std::string& address, std::int32_t port) const {
  const auto found = dead_.find(key(address, port));
  return found == dead_.end() ? nullptr : &found->second;
}

ServerChoice::ServerChoice(std::vector<std::string> names, std::int32_t port, ServerMemory& memory,
                           ServerLimits limits)
    : names_(std::move(names)), port_(port), memory_(memory), limits_(limits) {}

std::optional<ServerAddress> ServerChoice::next() {
  current_.reset();
  while (name_ < names_.size() && taken_ < limits_.addresses &&
         greeted_ < limits_.greetedSessions) {
    const std::string& name = names_[name_];
    const auto& addresses = memory_.addressesOf(name);
    if (!addresses || address_ >= addresses->size()) {
      if (!addresses) {
        ++taken_;
        skipped_ = addresses.failure();
      }
      ++name_;
      address_ = 0;
      continue;
    }
    const std::string& address = (*addresses)[address_++];
    ++taken_;
    if (const Failure* dead = memory_.deadEnd(address, port_)) {
      skipped_ = *dead;
      skipped_->detail += " (no new attempt: " + address + " did not answer earlier in this run)";
      continue;
    }
    current_ = ServerAddress{name, address};
    return current_;
  }
  return std::nullopt;
}

void ServerChoice::record(bool greeted, const std::optional<Failure>& deadEnd) {
  if (!current_) return;
  if (greeted) ++greeted_;
  if (deadEnd) memory_.markDead(current_->address, port_, *deadEnd);
}

}  // namespace envoi::delivery
