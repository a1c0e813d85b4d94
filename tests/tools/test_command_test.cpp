#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

struct Refused {
  const char* why;
  std::vector<std::string> stages;
  std::string named;  // the name the refusal quotes
};

// A stage name the test command does not know ends it before anything is installed, checked or
// built: exit code 2, the name and a usage line on standard error, nothing on standard output.
TEST(TestCommand, RefusesAStageItDoesNotKnowBeforeRunningAny) {
  const std::vector<Refused> cases = {
      {"unknown after a known one", {"format", "lint"}, "lint"},
      {"empty", {""}, ""},
      {"two names in one word", {"format linux"}, "format linux"},
      {"other case", {"Linux"}, "Linux"},
      {"an option", {"--help"}, "--help"},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.why);
    const TempFolder output("test-command");
    std::string command = std::string("bash '") + FENWYRD_SOURCE_DIR + "/tools/test.sh'";
    for (const auto& stage : refused.stages) command += " '" + stage + "'";
    command += " >'" + (output.path() / "out").string() + "' 2>'" + (output.path() / "err").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(read_file(output.path() / "out"), "");
    const std::string err = read_file(output.path() / "err");
    EXPECT_EQ(err, "tools/test.sh: no stage named '" + refused.named +
                       "'\nusage: tools/test.sh [stage...] (stages: format linux stress bench sanitize fuzz "
                       "package windows; all of them when none is named)\n");
  }
}

}  // namespace
}  // namespace fenwyrd::testing
