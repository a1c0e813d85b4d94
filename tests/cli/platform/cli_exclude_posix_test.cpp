/*
 * Supplies the unusable exclude rules that only POSIX can produce, and checks with strace that an
 * excluded folder is left alone. Each bad input carries a function that prepares the folder and
 * returns an empty string, or the reason why the input could not be made.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/cli/cli_exclude_cases.hpp"
#include "tests/cli/cli_files.hpp"
#include "tests/support/cli_launcher.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {

namespace fs = std::filesystem;

std::vector<BadInput> system_bad_inputs() {
  const auto none = [](const TempFolder&) { return std::string(); };
  return {
      {"a typed rule that is not UTF-8", {"--exclude", "a\xff.jpg"}, "排除規則不是有效的 UTF-8 文字", none},
      {"a rule file that cannot be read",
       {},
       "無法讀取排除規則檔",
       [](const TempFolder& tree) {
         // Permissions do not stop root, so the file would be read after all.
         if (::geteuid() == 0) return std::string("root reads a file of any permissions");
         fs::permissions(tree.write(".fenwyrdignore", "*.png\n"), fs::perms::none);
         return std::string();
       }},
      // Not even root can open a socket for reading; a pipe would keep an opener waiting.
      {"a rule file that is a socket",
       {},
       "無法讀取排除規則檔",
       [](const TempFolder& tree) {
         const std::string file = (tree.path() / ".fenwyrdignore").string();
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The copy below includes the terminating zero, so a path that fills the whole array is
         // already too long.
         if (file.size() >= sizeof address.sun_path) return std::string("the path is too long for a socket");
         std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
         const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
         // Binding creates the socket's file, which stays in the folder after the descriptor is
         // closed.
         const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         ::close(socket);
         return bound ? std::string() : std::string("no socket could be made");
       }},
      {"a rule file that is a pipe",
       {},
       "無法讀取排除規則檔",
       [](const TempFolder& tree) {
         // The owner may read and write the pipe, so a refusal comes from its kind and not from
         // its permissions.
         return ::mkfifo((tree.path() / ".fenwyrdignore").c_str(), 0600) == 0 ? std::string()
                                                                              : std::string("no pipe");
       }},
  };
}

namespace {

// A folder left out is never entered: the system is asked of no path below it, and the folder
// itself is never opened to be listed.
TEST(CliExclude, AFolderLeftOutIsNeverEntered) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const OwnDataFolder data;
  const TempFolder tree;
  // A folder of its own keeps the trace out of the tree being scanned.
  const TempFolder traces{"trace"};
  const std::string content = seeded_content(4096, 1);
  tree.write("a.jpg", content);
  tree.write("kept/b.jpg", content);
  // The same content as the files outside, so these would be linked too if the folder were
  // scanned.
  for (int i = 0; i < 2000; ++i) tree.write("Skip/f" + std::to_string(i) + ".jpg", content);
  const auto trace = traces.path() / "trace.txt";
  // -f follows threads and child processes as well; "file" covers the calls that take a path.
  const std::string command = "strace -f -o '" + trace.string() + "' -e trace=file,getdents64 '" +
                              FENWYRD_CLI_PATH + "' --yes --exclude Skip/ '" + tree.path().string() +
                              "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0 && !fs::exists(trace))
    GTEST_SKIP() << "strace cannot trace here (ptrace refused)";
  const std::string traced = read_file(trace);
  // An empty trace would pass the next check without proving anything.
  ASSERT_NE(traced.find("kept"), std::string::npos) << "the trace names no path the run reads";
  EXPECT_EQ(traced.find(tree.path().string() + "/Skip"), std::string::npos);
  EXPECT_EQ(link_status(tree.path() / "Skip/f0.jpg").link_count, 1u);
  // Linked with kept/b.jpg, which shows that the run did its work outside the excluded folder.
  EXPECT_EQ(link_status(tree.path() / "a.jpg").link_count, 2u);
}

}  // namespace
}  // namespace fenwyrd::testing
