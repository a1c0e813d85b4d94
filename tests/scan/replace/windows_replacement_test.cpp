// Whole runs on real trees through the Win32 layer: file indexes, link counts, refusals,
// Chinese names, drive roots and paths past MAX_PATH.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: aclapi.h needs its types.
#include <aclapi.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "history/run_history.hpp"
#include "scan/process_files.hpp"
#include "scan/walk/file_categories.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

// The reason for a failure follows this prefix, so the tests look for it with lines_starting. The
// other text is a complete line, and logged compares it whole.
const std::string FAILED_PREFIX = "    -> 錯誤：處理失敗: ";
const std::string VERIFIED = "    -> 成功取代為硬連結 (已驗證)。";

// What the system itself says about a file, without the layer under test.
struct FileIndex {
  DWORD volume = 0;
  std::uint64_t index = 0;
  DWORD links = 0;
  // The link count takes part in the comparison, so an equal before and after means both the same
  // file and the same number of names for it.
  friend bool operator==(const FileIndex&, const FileIndex&) = default;
};

// Asks only for attribute access and shares everything, so the look itself hinders no other open
// of the file. Either failure throws, which GoogleTest reports as a failed test instead of
// comparing zeroed values.
FileIndex file_index(const fs::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path_display_text(path));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  // Tested only after the handle is closed, so the throw leaves no handle open.
  if (!read) throw std::runtime_error("cannot read the status of " + path_display_text(path));
  // The high half is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
  // undefined. A high half of 1 and a low half of 2 give 0x100000002.
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
          info.nNumberOfLinks};
}

ScanOptions options_for(const std::string& directory) {
  ScanOptions options;
  options.directory = directory;
  // One true per category, sized from the table itself, so a category added there is covered
  // without a change here.
  options.extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  options.show_dup_d = true;
  return options;
}

// Matches a whole logged entry, so an expected text must carry any line break that was logged with
// it, as the folder line does with its trailing "\n".
bool logged(const testing::RecordingReporter& reporter, const std::string& line) {
  return std::find(reporter.lines.begin(), reporter.lines.end(), line) != reporter.lines.end();
}

std::vector<std::string> lines_starting(const testing::RecordingReporter& reporter,
                                        const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : reporter.lines)
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

// Looks through the whole tree, since a leftover name could lie beside a duplicate in any
// subfolder. The tests expect an empty result after both successful and refused replacements.
std::vector<fs::path> temporary_names_under(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (path_display_text(entry.path().filename()).starts_with(".fenwyrd-link-"))
      found.push_back(entry.path());
  return found;
}

// A handle held for the length of a test, closed on every path.
class HeldHandle {
 public:
  // Takes over the handle, even a failed one: CreateFileW reports failure as INVALID_HANDLE_VALUE
  // and not as null, and valid() lets the test check for it.
  explicit HeldHandle(HANDLE handle) : handle_(handle) {}
  ~HeldHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Three equal files and one of the same size with other content, so size alone cannot decide what
// is linked. Two duplicates are replaced, which leaves three names on one file and a count of 2 in
// the log.
TEST(WindowsRun, IdenticalFilesEndWithOneFileIndexAndAMatchingLinkCount) {
  testing::TempFolder tree;
  const std::string content = testing::seeded_content(300'000, 1);
  const std::string other_content = testing::seeded_content(300'000, 2);
  const fs::path copies[] = {tree.write("a.jpg", content), tree.write("sub/b.jpg", content),
                             tree.write("sub/deeper/c.jpg", content)};
  const auto other = tree.write("other.jpg", other_content);

  testing::RecordingReporter reporter;
  process_files(options_for(path_display_text(tree.path())), reporter);

  const FileIndex kept = file_index(copies[0]);
  // The first copy serves only as the reference. Once all names share one file index, it does not
  // matter which of them the run kept.
  for (const auto& copy : copies) {
    EXPECT_EQ(file_index(copy), kept) << path_display_text(copy);
    EXPECT_EQ(testing::read_file(copy), content);
  }
  EXPECT_EQ(kept.links, 3u);
  EXPECT_EQ(file_index(other).links, 1u);
  EXPECT_NE(file_index(other).index, kept.index);
  EXPECT_EQ(testing::read_file(other), other_content);
  EXPECT_TRUE(logged(reporter, "總共處理了 2 個驗證成功的重複檔案。"));
  EXPECT_TRUE(temporary_names_under(tree.path()).empty());
}

// Sets a folder's access list to refuse new entries to everyone, and puts the old one back.
class RefusedNewEntries {
 public:
  // Each early return leaves set_ false, so refuses() answers false and the destructor puts no
  // list back. The descriptor, once obtained, is freed by the destructor on all of these paths.
  explicit RefusedNewEntries(const fs::path& folder) : folder_(folder.native()) {
    PACL old_list = nullptr;
    // The list returned here points into the descriptor and is not a separate allocation, so the
    // descriptor has to live until the old list has been put back.
    if (::GetNamedSecurityInfoW(folder_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &old_list, nullptr, &old_descriptor_) != ERROR_SUCCESS)
      return;
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof everyone;
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sid_size)) return;
    EXPLICIT_ACCESSW deny{};
    deny.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
    deny.grfAccessMode = DENY_ACCESS;
    // The refusal covers the folder itself and is not passed on to the files in it, so the
    // duplicate's own access list stays as it was.
    deny.grfInheritance = NO_INHERITANCE;
    deny.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    // With TRUSTEE_IS_SID this field is read as a pointer to a SID and not as a name, hence the
    // cast.
    deny.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    PACL new_list = nullptr;
    // Merges the refusal into the existing entries instead of replacing them. The new list holds
    // its own copy of the SID, so the local buffer may go out of scope afterwards.
    if (::SetEntriesInAclW(1, &deny, old_list, &new_list) != ERROR_SUCCESS) return;
    set_ = ::SetNamedSecurityInfoW(folder_.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, new_list, nullptr) == ERROR_SUCCESS;
    ::LocalFree(new_list);
    old_list_ = old_list;
  }
  // The order matters: the old list lies inside the descriptor, so it is put back before the
  // descriptor is freed.
  ~RefusedNewEntries() {
    if (set_)
      ::SetNamedSecurityInfoW(folder_.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              old_list_, nullptr);
    if (old_descriptor_ != nullptr) ::LocalFree(old_descriptor_);
  }
  RefusedNewEntries(const RefusedNewEntries&) = delete;
  RefusedNewEntries& operator=(const RefusedNewEntries&) = delete;

  // Whether the folder really refuses: Wine keeps access lists without enforcing them.
  bool refuses() const {
    // Tries the refusal out by creating a file. A failed creation counts as refused; a file that
    // could be created is deleted again, so the probe adds nothing to the tree.
    if (!set_) return false;
    const std::wstring probe = folder_ + L"\\probe.txt";
    const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    ::CloseHandle(file);
    ::DeleteFileW(probe.c_str());
    return false;
  }

 private:
  std::wstring folder_;
  PSECURITY_DESCRIPTOR old_descriptor_ = nullptr;
  PACL old_list_ = nullptr;
  bool set_ = false;
};

// The ways a replacement is made to fail. Each is set up in the test body, and a new one also
// needs a printed text and a case name below.
enum class Refusal {
  duplicate_open,                 // another program reads it without FILE_SHARE_DELETE
  read_only_kept_duplicate_open,  // and the temporary link shares the kept file's read-only attribute
  folder_refuses_new_entries,
};

// GoogleTest prints the parameter through this operator when a case fails; without it the message
// would show only a bare value.
std::ostream& operator<<(std::ostream& out, Refusal refusal) {
  switch (refusal) {
    case Refusal::duplicate_open:
      return out << "duplicate open";
    case Refusal::read_only_kept_duplicate_open:
      return out << "read-only kept file, duplicate open";
    case Refusal::folder_refuses_new_entries:
      return out << "folder refuses new entries";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator lacks a text.
  return out;
}

class WindowsRefusedReplacement : public ::testing::TestWithParam<Refusal> {};

// Runs the same checks for each refusal: the duplicate keeps its index, link count and content,
// one failure is logged, and none is counted as replaced.
TEST_P(WindowsRefusedReplacement, LeavesTheDuplicateIntactAndNoTemporaryName) {
  testing::TempFolder tree;
  const std::string content = testing::seeded_content(100'000, 3);
  const auto kept = tree.write("kept.jpg", content);
  const auto duplicate = tree.write("sub/dup.jpg", content);
  // Taken before any obstacle is set up, so the later comparison covers the whole run.
  const FileIndex before = file_index(duplicate);

  // Only the obstacle of the current case is filled in. Both are declared after the tree, so on an
  // early return they are undone before the tree is destroyed.
  std::optional<RefusedNewEntries> refused_folder;
  std::optional<HeldHandle> open_duplicate;
  // Both read-only: files whose attribute differs are never linked, since a link would share it.
  if (GetParam() == Refusal::read_only_kept_duplicate_open) {
    ASSERT_TRUE(::SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW(duplicate.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  if (GetParam() == Refusal::folder_refuses_new_entries) {
    refused_folder.emplace(duplicate.parent_path());
    if (!refused_folder->refuses()) GTEST_SKIP() << "folder access lists are not enforced here (Wine)";
  } else {
    // Others may still open the duplicate for reading, so its content can be compared, but an open
    // that asks for write or delete access fails while this handle lives.
    open_duplicate.emplace(
        ::CreateFileW(duplicate.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(open_duplicate->valid());
  }
  testing::RecordingReporter reporter;
  process_files(options_for(path_display_text(tree.path())), reporter);
  // Both obstacles are lifted before the checks, so these see the files under ordinary conditions.
  open_duplicate.reset();
  refused_folder.reset();

  EXPECT_EQ(file_index(duplicate), before);
  EXPECT_EQ(testing::read_file(duplicate), content);
  EXPECT_EQ(file_index(kept).links, 1u);
  EXPECT_EQ(lines_starting(reporter, FAILED_PREFIX).size(), 1u);
  EXPECT_TRUE(logged(reporter, "總共處理了 0 個驗證成功的重複檔案。"));
  EXPECT_TRUE(temporary_names_under(tree.path()).empty());
  // The attribute belongs to the file and not to a name, so clearing it for a link would show on
  // the kept file. Both files are set to normal at the end because DeleteFileW refuses read-only
  // files.
  if (GetParam() == Refusal::read_only_kept_duplicate_open) {
    EXPECT_NE(::GetFileAttributesW(kept.c_str()) & FILE_ATTRIBUTE_READONLY, 0u)
        << "the attribute is put back";
    ::SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::SetFileAttributesW(duplicate.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsRefusedReplacement,
                         ::testing::Values(Refusal::duplicate_open, Refusal::read_only_kept_duplicate_open,
                                           Refusal::folder_refuses_new_entries),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // printed texts with their spaces cannot serve here. The default covers
                           // the third case and gives every path a return value.
                           switch (info.param) {
                             case Refusal::duplicate_open:
                               return "DuplicateOpen";
                             case Refusal::read_only_kept_duplicate_open:
                               return "ReadOnlyKeptDuplicateOpen";
                             default:
                               return "FolderRefusesNewEntries";
                           }
                         });

TEST(WindowsRun, ChineseNamesAreProcessedLoggedAndRecorded) {
  testing::TempFolder tree;
  const std::string content = testing::seeded_content(50'000, 4);
  // The u8 literals make the path from UTF-8; a plain narrow string would be read in the system's
  // code page.
  const fs::path folder = tree.path() / fs::path(u8"相片集");
  const auto first = tree.write(fs::path(u8"相片集") / fs::path(u8"貓.jpg"), content);
  const auto second = tree.write(fs::path(u8"相片集") / fs::path(u8"貓 (副本).jpg"), content);
  const std::string directory = path_display_text(folder);

  testing::RecordingReporter reporter;
  process_files(options_for(directory), reporter);

  EXPECT_EQ(file_index(first), file_index(second));
  EXPECT_EQ(testing::read_file(second), content);
  EXPECT_TRUE(logged(reporter, "處理資料夾: " + directory + "\n"));
  const auto kept_lines = lines_starting(reporter, "  - [保留] ");
  const auto handled_lines = lines_starting(reporter, "  - [處理] ");
  ASSERT_EQ(kept_lines.size(), 1u);
  ASSERT_EQ(handled_lines.size(), 1u);
  const std::string first_text = path_display_text(first), second_text = path_display_text(second);
  // Either file may be the one kept, so both pairings pass, but the two lines must name different
  // files.
  EXPECT_TRUE(
      (kept_lines[0] == "  - [保留] " + first_text && handled_lines[0] == "  - [處理] " + second_text) ||
      (kept_lines[0] == "  - [保留] " + second_text && handled_lines[0] == "  - [處理] " + first_text))
      << kept_lines[0] << "\n"
      << handled_lines[0];
  EXPECT_TRUE(logged(reporter, VERIFIED));
  EXPECT_TRUE(logged(reporter, "\n--- 任務完成: 相片集 ---"));

  // The history names the folder in UTF-8 as typed, with CR LF line ends and none at the end.
  const std::string history = testing::read_file(HISTORY_FILE());
  // Backslashes are doubled as JSON writes them: C:\x is looked up as C:\\x. The quotes and the
  // brace around it make the search match a whole key that opens an object.
  std::string escaped;
  for (const char c : directory) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_NE(history.find("\"" + escaped + "\": {"), std::string::npos) << history;
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back(), '}');
  // A CR LF pair counts once, and the extra step skips its LF; a CR or LF alone counts as bare.
  // "a\r\nb\n" would give one of each.
  std::size_t line_ends = 0, bare_ends = 0;
  for (std::size_t at = 0; at < history.size(); ++at) {
    const bool cr = history[at] == '\r', lf = history[at] == '\n';
    const bool pair = cr && at + 1 < history.size() && history[at + 1] == '\n';
    if (pair) {
      ++line_ends;
      ++at;
    } else if (cr || lf) {
      ++bare_ends;
    }
  }
  // Seven lines have six ends between them, since none follows the last. An entry for a second
  // folder would raise the number.
  EXPECT_EQ(line_ends, 6u) << "one folder is seven lines";
  EXPECT_EQ(bare_ends, 0u);
  // Reading the file back must give the same key, so the escaping has to hold in both directions.
  EXPECT_TRUE(load_history().contains(directory));
}

// A drive letter of its own for a folder, as subst gives one.
class SubstitutedDrive {
 public:
  // Tries free letters from Z down to G and stops at the first that can be defined. If that one
  // does not open as a folder it is removed again and no other is tried, which leaves device()
  // empty.
  explicit SubstitutedDrive(const fs::path& target) : target_(target.native()) {
    const DWORD used = ::GetLogicalDrives();
    for (wchar_t letter = L'Z'; letter >= L'G' && device_.empty(); --letter) {
      // Bit 0 stands for A, so Z is tested at bit 25.
      if ((used & (1u << (letter - L'A'))) != 0) continue;
      // The braces make a string of two characters, such as "Z:". Parentheses would take the
      // letter as a repeat count for the colon.
      const std::wstring device{letter, L':'};
      if (!::DefineDosDeviceW(0, device.c_str(), target_.c_str())) continue;
      device_ = device;
      // Wine defines the name but opens nothing through it.
      const DWORD attributes = ::GetFileAttributesW((device_ + L"\\").c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) remove();
      break;
    }
  }
  ~SubstitutedDrive() { remove(); }
  SubstitutedDrive(const SubstitutedDrive&) = delete;
  SubstitutedDrive& operator=(const SubstitutedDrive&) = delete;
  // "X:", empty when no letter could be had.
  const std::wstring& device() const { return device_; }

 private:
  // Names the exact target, so only the definition made here is taken away. Clearing device_ makes
  // a second call do nothing, as when the constructor has already removed it and the destructor
  // follows.
  void remove() {
    if (!device_.empty())
      ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device_.c_str(), target_.c_str());
    device_.clear();
  }
  std::wstring target_;
  std::wstring device_;
};

// A path that is missing or is no folder gives false without throwing, so the caller can skip the
// test.
bool is_empty_folder(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error) && fs::directory_iterator(folder, error) == fs::directory_iterator();
}

TEST(WindowsRun, ADriveRootEndsWithAnEmptyName) {
  // FENWYRD_TEST_DRIVE may name an empty drive for this test (tools/test-windows.sh maps one
  // into Wine's prefix); otherwise a letter is defined for a temporary folder.
  testing::TempFolder folder;
  // Declared after the folder it points to, so the letter is gone before the folder is destroyed.
  std::optional<SubstitutedDrive> substituted;
  std::wstring device;
  if (const wchar_t* given = ::_wgetenv(L"FENWYRD_TEST_DRIVE"); given != nullptr && *given != 0) {
    device = given;
  } else {
    substituted.emplace(folder.path());
    device = substituted->device();
  }
  if (device.empty()) GTEST_SKIP() << "no drive letter can be defined here";
  // The backslash is needed: "X:" alone means the current folder on that drive, while "X:\" is its
  // root.
  const fs::path root = device + L"\\";
  // The run works on everything below the root, so a drive that already holds files is left alone.
  if (!is_empty_folder(root)) GTEST_SKIP() << path_display_text(root) << " is not an empty drive";

  const std::string content = testing::seeded_content(20'000, 5);
  const fs::path a = root / "a.jpg", b = root / "sub" / "b.jpg";
  fs::create_directory(root / "sub");
  for (const auto& path : {a, b}) std::ofstream(path, std::ios::binary) << content;
  // Ends with a backslash already, so the expected lines below append names to it directly.
  const std::string root_text = path_display_text(root);

  testing::RecordingReporter reporter;
  process_files(options_for(root_text), reporter);

  EXPECT_TRUE(logged(reporter, "處理資料夾: " + root_text + "\n"));
  EXPECT_TRUE(logged(reporter, "  - [保留] " + root_text + "a.jpg"));
  EXPECT_TRUE(logged(reporter, "  - [處理] " + root_text + "sub\\b.jpg"));
  // A root has no last name, so nothing stands between the two spaces.
  EXPECT_TRUE(logged(reporter, "\n--- 任務完成:  ---"));
  EXPECT_EQ(file_index(a), file_index(b));
  EXPECT_EQ(testing::read_file(b), content);
  EXPECT_TRUE(load_history().contains(root_text));
  std::error_code ignored;
  // A drive given from outside outlives the test, so its files are removed by hand, with the
  // folder last because fs::remove takes only an empty one.
  for (const auto& path : {a, b, root / "sub"}) fs::remove(path, ignored);
}

TEST(WindowsRun, PathsPastMaxPathAreReplaced) {
  testing::TempFolder tree;
  fs::path deep = tree.path();
  while (deep.native().size() < MAX_PATH + 40) deep /= std::wstring(40, L'd');
  // The prefix lifts the MAX_PATH limit for the test's own calls. It also turns off path parsing,
  // so the path must be absolute and use backslashes. Each single name stays at 40 characters,
  // since the limit on one component still holds.
  const fs::path extended = L"\\\\?\\" + deep.native();
  std::error_code error;
  fs::create_directories(extended, error);
  if (error) GTEST_SKIP() << "cannot make a folder past MAX_PATH: " << error.message();
  const std::string content = testing::seeded_content(10'000, 6);
  const auto write = [&](const wchar_t* name) {
    const HANDLE file =
        ::CreateFileW((extended / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    // ASSERT_NE returns without a value, so the lambda must return void; a failure leaves the
    // lambda and not the test.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(file);
  };
  write(L"a.jpg");
  write(L"b.jpg");

  testing::RecordingReporter reporter;
  // The folder is given without the prefix, so coping with the long paths below it is left to the
  // code under test.
  process_files(options_for(path_display_text(tree.path())), reporter);

  EXPECT_TRUE(logged(reporter, "總共處理了 1 個驗證成功的重複檔案。"));
  EXPECT_EQ(file_index(extended / L"a.jpg"), file_index(extended / L"b.jpg"));
  EXPECT_EQ(file_index(extended / L"a.jpg").links, 2u);
  // The prefix is needed here too, as the names below the tree are past the limit.
  fs::remove_all(L"\\\\?\\" + tree.path().native(), error);
}

}  // namespace
}  // namespace fenwyrd
