// libcurl's heap functions: the C library's, with every released block wiped.
#include "credentials/wiping_memory.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/wipe.hpp"

namespace envoi::credentials {

void* wipingMalloc(std::size_t size) noexcept { return std::malloc(size); }

void wipingFree(void* block) noexcept {
  if (block == nullptr) return;
  platform::secureZero(block, platform::usableSize(block));
  std::free(block);
}

void* wipingRealloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return std::malloc(size);
  // A block grown in place would leave nothing to wipe; one moved by the C
  // library would leave its old place unwiped. So always a new block.
  void* moved = std::malloc(size == 0 ? 1 : size);
  if (moved == nullptr) return nullptr;
  const std::size_t kept = platform::usableSize(block);
  std::memcpy(moved, block, kept < size ? kept : size);
  wipingFree(block);
  return moved;
}

char* wipingStrdup(const char* text) noexcept {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* wipingCalloc(std::size_t count, std::size_t size) noexcept {
  // An overflowing product is refused here, as the C library refuses it,
  // so that no allocator in between has to be trusted to.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return std::calloc(count, size);
}

Result<void> initCurlWithWipingMemory(long flags) {
  const CURLcode code = curl_global_init_mem(flags, wipingMalloc, wipingFree, wipingRealloc,
                                             wipingStrdup, wipingCalloc);
  if (code != CURLE_OK) return Failure{curl_easy_strerror(code), ""};
  return {};
}

}  // namespace envoi::credentials
