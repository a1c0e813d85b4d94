#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

using testing::TempFolder;

// Set in the process the test below starts: HOME's value for it, or "unset"; and the file that
// takes its answer.
constexpr const char* CHILD_HOME = "FENWYRD_TEST_CHILD_HOME";
constexpr const char* CHILD_ANSWER = "FENWYRD_TEST_CHILD_ANSWER";

// Without HOME, or with it empty, the history belongs in the home folder the password database
// names, never in the current folder. HISTORY_FILE is fixed when first asked for, so each case
// asks in a process of its own: this test program again, running only this test.
TEST(LoadHistory, WithoutHomeTheHistoryFileIsInThePasswordDatabasesHomeFolder) {
  if (const char* home = std::getenv(CHILD_HOME)) {
    // The test program gave this process a temporary HOME; the case replaces it.
    if (std::string(home) == "unset")
      ::unsetenv("HOME");
    else
      ::setenv("HOME", home, 1);
    std::ofstream(std::getenv(CHILD_ANSWER), std::ios::binary) << HISTORY_FILE().native();
    return;
  }
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const std::filesystem::path expected = std::filesystem::path(user->pw_dir) / ".fenwyrd_history.json";
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  for (const char* home : {"unset", ""}) {
    SCOPED_TRACE(*home == '\0' ? "HOME empty" : "HOME unset");
    TempFolder folder;
    const std::filesystem::path answer = folder.path() / "answer";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv(CHILD_HOME, home, 1);
      ::setenv(CHILD_ANSWER, answer.c_str(), 1);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet < 0 || ::dup2(quiet, 1) < 0) ::_exit(120);
      ::execl("/proc/self/exe", "history_tests", filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(121);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testing::read_file(answer), expected.native());
  }
}

}  // namespace
}  // namespace fenwyrd
