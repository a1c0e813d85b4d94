#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "history/run_history.hpp"
#include "tests/faults/tree_snapshot.hpp"
#include "tests/support/platform/cli_child_posix.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// A folder whose name is not UTF-8 (Big5 names unpacked on Linux) is recorded, so the second
// run over it asks first; without an answer it touches nothing.
TEST(UnrecordedHistory, AFolderNamedInBig5IsRecordedAndTheSecondRunAsks) {
  TempFolder base("big5-folder");
  const fs::path tree = base.path() / "\xA4\xA4\xA4\xE5";  // 中文 in Big5
  fs::create_directory(tree);
  base.write(tree / "a.jpg", "same");
  base.write(tree / "b.jpg", "same");

  const CliRun first = run_cli_to_end({"--yes", tree.string()});
  EXPECT_EQ(first.exit_code, 0) << first.error_output;
  ASSERT_TRUE(previous_run_time(load_history(), tree.string())) << read_file(HISTORY_FILE());

  base.write(tree / "c.jpg", "same");
  const auto before = snapshot_tree(base.path());
  const CliRun second = run_cli_to_end({tree.string()});
  EXPECT_EQ(second.exit_code, 1) << "the second run did not ask";
  EXPECT_NE(second.error_output.find("重複執行確認"), std::string::npos) << second.error_output;
  EXPECT_EQ(snapshot_tree(base.path()), before);
}

struct Outcome {
  int status = -1;
  std::string output;
};

// fenwyrd-cli as another user, in folder, with HOME set to home (or unset when null).
Outcome run_as(const passwd& user, const fs::path& folder, const char* home,
               const std::vector<std::string>& arguments) {
  const fs::path output_file = folder / "output.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    const int output = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int input = ::open("/dev/null", O_RDONLY);
    if (output < 0 || input < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0 ||
        ::chdir(folder.c_str()) != 0 || ::setgid(user.pw_gid) != 0 || ::setuid(user.pw_uid) != 0)
      ::_exit(120);
    // A build folder below a private one (mktemp -d) keeps the program from anyone but root.
    if (::access(FENWYRD_CLI_PATH, X_OK) != 0) ::_exit(122);
    if (home == nullptr)
      ::unsetenv("HOME");
    else
      ::setenv("HOME", home, 1);
    std::vector<std::string> words{FENWYRD_CLI_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  Outcome outcome;
  ::waitpid(child, &outcome.status, 0);
  outcome.output = read_file(output_file);
  return outcome;
}

// Without HOME (or with it empty) the history belongs in the home folder the password database
// names, never in whatever folder the program was started in. As nobody, whose home folder does
// not exist, saving it fails and says where it tried; the current folder gets nothing.
TEST(UnrecordedHistory, WithoutHomeTheHistoryGoesToThePasswordDatabasesHomeFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const passwd* found = ::getpwnam("nobody");
  if (found == nullptr) GTEST_SKIP() << "no user nobody";
  const passwd nobody = *found;
  const std::string home = nobody.pw_dir;
  if (home.empty() || fs::exists(home)) GTEST_SKIP() << "nobody's home folder exists: " << home;

  for (const char* given : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(given == nullptr ? "HOME unset" : "HOME empty");
    TempFolder work("no-home");
    fs::permissions(work.path(), fs::perms::all);
    work.write("tree/a.jpg", "same");
    work.write("tree/b.jpg", "same");
    const Outcome run = run_as(nobody, work.path(), given, {"--yes", (work.path() / "tree").string()});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    if (WEXITSTATUS(run.status) == 122) GTEST_SKIP() << "nobody cannot reach " << FENWYRD_CLI_PATH;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_NE(run.output.find("無法儲存歷史紀錄檔案於:\n" + home + "/.fenwyrd_history.json"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(work.path() / ".fenwyrd_history.json"));
  }
}

}  // namespace
}  // namespace fenwyrd::testing
