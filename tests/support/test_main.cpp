#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_folder.hpp"

// Tests never touch the real home folder: each test process gets a fresh one.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  fenwyrd::testing::TempFolder home("home");
  fenwyrd::testing::set_environment("HOME", home.path());
  fenwyrd::testing::set_environment("USERPROFILE", home.path());
  // Journals of runs and the digest cache go below the home folder too, never to the user's own.
  fenwyrd::testing::set_environment("XDG_DATA_HOME", home.path() / ".local" / "share");
  fenwyrd::testing::set_environment("XDG_CACHE_HOME", home.path() / ".cache");
  fenwyrd::testing::set_environment("LOCALAPPDATA", home.path() / "AppData" / "Local");
  return RUN_ALL_TESTS();
}
