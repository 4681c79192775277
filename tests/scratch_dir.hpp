// A test fixture with a scratch folder, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace envoi::testing {

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new folder of a random name in the system's temporary folder.
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const auto candidate = base / ("envoi-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) dir_ = candidate.generic_string();
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `content` byte for byte into a new file `name`; returns its path.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The path is UTF-8, on Windows too.
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

}  // namespace envoi::testing
