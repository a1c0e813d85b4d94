#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.hpp"

namespace {

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

}  // namespace

// Tests never touch the real home folder: each test process gets a fresh one.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  fenwyrd::testing::TempFolder home("home");
  set_environment("HOME", home.path().string());
  set_environment("USERPROFILE", home.path().string());
  // Journals of runs and the digest cache go below the home folder too, never to the user's own.
  set_environment("XDG_DATA_HOME", (home.path() / ".local" / "share").string());
  set_environment("XDG_CACHE_HOME", (home.path() / ".cache").string());
  set_environment("LOCALAPPDATA", (home.path() / "AppData" / "Local").string());
  return RUN_ALL_TESTS();
}
