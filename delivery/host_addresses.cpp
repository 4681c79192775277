// Address lookups on a thread of their own, waited for in short slices.
#include "delivery/host_addresses.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace envoi::delivery {
namespace {

// What the lookup thread hands back. Shared, so that a waiter that gives up
// early may leave and the thread still has somewhere to put its answer.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<std::vector<std::string>> addresses;
};

std::optional<std::vector<std::string>> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET)
      raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    else if (entry->ai_family == AF_INET6)
      raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    if (raw == nullptr || inet_ntop(entry->ai_family, raw, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

}  // namespace

std::optional<std::vector<std::string>> hostAddresses(const std::string& host,
                                                      const volatile std::sig_atomic_t* stop) {
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  // An address stands for itself; no resolver is asked.
  unsigned char raw[sizeof(in6_addr)];
  if (inet_pton(AF_INET, name.c_str(), raw) == 1 || inet_pton(AF_INET6, name.c_str(), raw) == 1)
    return resolve(name);
  const auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, name] {
      auto addresses = resolve(name);
      const std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->addresses = std::move(addresses);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return resolve(name);  // no thread to be had: wait for the resolver itself
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->done.wait_for(lock, std::chrono::milliseconds(100),
                                [&] { return lookup->finished; })) {
    if (stopRequested(stop)) return std::nullopt;
  }
  return std::move(lookup->addresses);
}

}  // namespace envoi::delivery
