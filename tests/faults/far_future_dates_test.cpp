#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <gtest/gtest.h>

#include "scan/platform/file_system.hpp"
#include "tests/faults/hooked_run.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

void set_modified(const fs::path& path, std::time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Modification times from 9,223,372,037 s on (the year 2262) no longer fit a count of
// nanoseconds; strict dates still group by the whole second the file system tells.
TEST(FarFutureDates, StrictDatesLinkFilesOfOneSecondAndNoOthers) {
  TempFolder tree("far-dates");
  const std::string content = seeded_content(4096, 7);
  const auto a = tree.write("a.jpg", content);
  const auto b = tree.write("b.jpg", content);
  const auto c = tree.write("c.jpg", content);
  constexpr std::time_t SECOND = 9'300'000'000;  // in the year 2264
  set_modified(a, SECOND, 0);
  set_modified(b, SECOND, 999'999'999);
  set_modified(c, SECOND + 1, 0);
  struct stat info {};
  if (::stat(a.c_str(), &info) != 0 || info.st_mtim.tv_sec != SECOND)
    GTEST_SKIP() << "the file system cannot keep such dates";

  auto options = detailed_options(tree.path());
  options.compare_dates = true;
  RecordingReporter reporter;
  EXPECT_EQ(process_files(options, reporter), RunEnd::in_order);

  EXPECT_EQ(read_status(b).identity, read_status(a).identity) << "a duplicate of the same second was missed";
  EXPECT_NE(read_status(c).identity, read_status(a).identity) << "a file of another second was linked";
  EXPECT_EQ(read_file(b), content);
}

}  // namespace
}  // namespace fenwyrd::testing
