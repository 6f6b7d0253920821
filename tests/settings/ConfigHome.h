/*
 * Serves as the base fixture for tests that load and save settings: subclasses build paths with
 * moduleFile() and prepare or inspect files with writeFile() and readFile(). The environment
 * belongs to the whole process, so tests using it cannot run side by side in threads.
 */
#pragma once
// Gives each test its own empty configuration folder (XDG_CONFIG_HOME) and removes it after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

class ConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/glyphfall-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
  }
  void TearDown() override {
    if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
    std::error_code ignored;
    // A test may have taken away permissions that deletion needs. The error_code overloads keep
    // teardown from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path moduleFile(const std::string& stem) const { return root_ / "glyphfall" / (stem + ".conf"); }

  static void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the caller reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> savedHome_;
};
