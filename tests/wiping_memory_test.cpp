// Secrets in memory: libcurl's heap functions, and the wiping of texts.
#include "credentials/wiping_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "credentials/wipe_text.hpp"
#include "platform/wipe.hpp"

namespace envoi::credentials {
namespace {

bool allZero(const char* data, std::size_t size) {
  return std::all_of(data, data + size, [](char c) { return c == '\0'; });
}

// A block of `size` bytes from `wipingMalloc`, each byte its index.
char* countingBlock(std::size_t size) {
  auto* block = static_cast<char*>(wipingMalloc(size));
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>(i + 1);
  return block;
}

TEST(WipingMemory, ReallocAlwaysMovesAndKeepsWhatFits) {
  struct Case {
    std::size_t from, to;
  };
  // Growing, shrinking (the C library would stay in place), the same size, to nothing.
  const Case cases[] = {{40, 4000}, {4000, 40}, {64, 64}, {40, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    char* block = countingBlock(c.from);
    const char* expected = countingBlock(c.from);
    const auto old = reinterpret_cast<std::uintptr_t>(block);
    char* moved = static_cast<char*>(wipingRealloc(block, c.to));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(moved), old);
    EXPECT_EQ(std::memcmp(moved, expected, std::min(c.from, c.to)), 0);
    wipingFree(moved);
    wipingFree(const_cast<char*>(expected));
  }
}

TEST(WipingMemory, TheOtherFunctionsActAsTheCLibrarys) {
  void* fresh = wipingRealloc(nullptr, 24);
  ASSERT_NE(fresh, nullptr);
  EXPECT_GE(platform::usableSize(fresh), 24u);
  wipingFree(fresh);
  wipingFree(nullptr);

  char* copy = wipingStrdup("secret");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "secret");
  wipingFree(copy);

  auto* zeros = static_cast<char*>(wipingCalloc(5, 7));
  ASSERT_NE(zeros, nullptr);
  EXPECT_TRUE(allZero(zeros, 35));
  wipingFree(zeros);
  EXPECT_EQ(wipingCalloc(SIZE_MAX / 2, 4), nullptr);
}

TEST(WipeText, WipesTheWholeRoomTheTextHeld) {
  // A text cut short still holds its old bytes past its end; a guard wipes on any way out.
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "WipeOnExit" : "wipeText");
    std::string text(64, 's');
    text.resize(3);
    const std::size_t room = text.capacity();
    if (guarded) {
      const WipeOnExit forget(text);
    } else {
      wipeText(text);
    }
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(allZero(text.data(), room));
  }
}

}  // namespace
}  // namespace envoi::credentials
