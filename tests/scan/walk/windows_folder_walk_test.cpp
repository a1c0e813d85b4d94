// Folder junctions: walked like folders, and one that leads back to an ancestor is not
// entered again.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "scan/platform/file_system.hpp"
#include "scan/run_steps.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/collect_files.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// The mount-point form of REPARSE_DATA_BUFFER, which the user-mode headers leave out.
struct MountPointReparseData {
  DWORD tag;
  // Counts the bytes after the reserved field, not the whole buffer.
  WORD data_length;
  WORD reserved;
  // This offset and the print one are in bytes from the start of names, and the lengths leave out
  // the terminating null.
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  // Marks where the text begins; the buffer is allocated longer to hold both names.
  WCHAR names[1];
};

// Makes junction a folder junction to target; returns the system's error, 0 on success.
DWORD create_junction(const fs::path& junction, const fs::path& target) {
  // A reparse point is set on a folder that already exists, so an empty one is made first. If the
  // path is taken, this fails and nothing is changed.
  if (!::CreateDirectoryW(junction.c_str(), nullptr)) return ::GetLastError();
  const std::wstring substitute = L"\\??\\" + target.native();
  const std::wstring& print = target.native();
  // Both names are stored with their nulls. A target of 10 characters gives a substitute of 14, so
  // (15 + 11) * 2 = 52 bytes.
  const std::size_t names_size = (substitute.size() + 1 + print.size() + 1) * sizeof(WCHAR);
  std::vector<std::byte> buffer(offsetof(MountPointReparseData, names) + names_size);
  auto* data = reinterpret_cast<MountPointReparseData*>(buffer.data());
  data->tag = IO_REPARSE_TAG_MOUNT_POINT;
  // With those 52 bytes the buffer is 16 + 52 = 68 bytes long, and the length stored here is 68 -
  // 8 = 60.
  data->data_length = static_cast<WORD>(buffer.size() - offsetof(MountPointReparseData, substitute_offset));
  data->substitute_offset = 0;
  data->substitute_length = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  // The print name starts right after the substitute's null, at byte 30 in the same example.
  data->print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  data->print_length = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::memcpy(data->names, substitute.c_str(), (substitute.size() + 1) * sizeof(WCHAR));
  std::memcpy(reinterpret_cast<std::byte*>(data->names) + data->print_offset, print.c_str(),
              (print.size() + 1) * sizeof(WCHAR));
  // Opening a folder needs the backup flag, and the reparse flag opens the folder itself instead
  // of whatever it may lead to.
  const HANDLE folder = ::CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return ::GetLastError();
  DWORD returned = 0;
  const bool set = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data, static_cast<DWORD>(buffer.size()),
                                     nullptr, 0, &returned, nullptr) != 0;
  // Read at once, because the calls that follow can overwrite the thread's last error.
  const DWORD error = set ? 0 : ::GetLastError();
  ::CloseHandle(folder);
  // Without this a failed attempt would leave an ordinary empty folder under the junction's name.
  if (!set) ::RemoveDirectoryW(junction.c_str());
  return error;
}

TEST(WindowsFolderWalk, JunctionsAreWalkedLikeFoldersButNeverBackIntoAnAncestor) {
  testing::TempFolder tree;
  tree.write("top.jpg", "x");
  tree.write("sub/inner.jpg", "x");
  tree.write("elsewhere/far.jpg", "x");
  // Failure of the first junction means that they are not supported here, so the test is skipped;
  // once one has worked, failure of the second is an error.
  if (const DWORD error = create_junction(tree.path() / "sub/back_to_top", tree.path()); error != 0)
    GTEST_SKIP() << "folder junctions cannot be made here (Wine), error " << error;
  ASSERT_EQ(create_junction(tree.path() / "sub/to_elsewhere", tree.path() / "elsewhere"), 0u);

  for (const auto& entry : list_folder(tree.path() / "sub"))
    if (entry.name != L"inner.jpg") {
      EXPECT_EQ(entry.kind, EntryKind::folder) << fs::path(entry.name).string();
    }

  const auto all = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  std::vector<fs::path> found = testing::collect_files(tree.path(), all);
  std::sort(found.begin(), found.end());
  // far.jpg is expected twice, by its own path and through the junction, since "elsewhere" is not
  // an ancestor of "sub". Nothing is expected below back_to_top.
  std::vector<fs::path> expected = {tree.path() / "top.jpg", tree.path() / "sub" / "inner.jpg",
                                    tree.path() / "elsewhere" / "far.jpg",
                                    tree.path() / "sub" / "to_elsewhere" / "far.jpg"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace fenwyrd
