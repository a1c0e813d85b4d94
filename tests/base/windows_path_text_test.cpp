// The Windows forms of the path rules: backslashes, drive roots, UNC shares, UTF-16 names.

#include <gtest/gtest.h>

#include "base/path_text.hpp"

namespace fenwyrd {
namespace {

TEST(WindowsPathText, NormalisingUsesBackslashesAndKeepsDriveRoots) {
  const struct {
    const wchar_t* given;
    const wchar_t* normal;
  } cases[] = {
      {L"C:\\", L"C:\\"},
      {L"C:/", L"C:\\"},
      {L"C:\\fotos\\", L"C:\\fotos"},
      {L"C:/a//b/./c/", L"C:\\a\\b\\c"},
      {L"C:\\a\\..\\..", L"C:\\"},
      {L"D:\\相片\\..\\文件", L"D:\\文件"},
      {L"C:", L"C:"},
      {L"\\\\server\\share\\x\\", L"\\\\server\\share\\x"},
      {L"//server/share/", L"\\\\server\\share"},
      {L"\\\\?\\C:\\a\\.\\b\\", L"\\\\?\\C:\\a\\b"},
      // The low byte of U+4E5C is that of a backslash: a name, not a separator.
      {L"C:\\x\\\u4e5c", L"C:\\x\\\u4e5c"},
      {L"a/b", L"a\\b"},
      {L"", L"."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalise_path(c.given).native(), c.normal) << path_display_text(c.given);
}

TEST(WindowsPathText, LastComponentOfTheFolderText) {
  const struct {
    const char* directory;
    const char* name;
  } cases[] = {
      {"C:\\", ""},
      {"C:", ""},
      {"C:/", ""},
      {"D:\\相片", "相片"},
      {"D:\\相片\\", ""},
      {"D:/相片", "相片"},
      {"C:相片", "相片"},
      {"\\\\server\\share", "share"},
      {"relative", "relative"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_component_text(c.directory), c.name) << c.directory;
}

TEST(WindowsPathText, TextAndWideNamesConvertWithoutThrowing) {
  EXPECT_EQ(path_from_text("D:\\相片").native(), L"D:\\\u76f8\u7247");
  EXPECT_EQ(path_display_text(std::filesystem::path(L"D:\\\u76f8\u7247")), "D:\\相片");
  // NTFS names may hold a surrogate without its partner.
  EXPECT_EQ(path_display_text(std::filesystem::path(std::wstring{L'a', wchar_t(0xD800), L'b'})),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_from_text("a\xff"
                           "b")
                .native(),
            L"a\ufffdb");
}

// Names compare without case there, and a typed '/' is the separator it stands for.
TEST(WindowsPathText, TypedTextFoundInPathsWithoutCase) {
  const struct {
    const char* typed;
    const wchar_t* path;
    bool found;
  } cases[] = {
      {"Backup", L"C:\\Users\\u\\BACKUP\\a.jpg", true},
      {"u/backup", L"C:\\Users\\u\\Backup\\a.jpg", true},
      {"\\backup\\", L"C:\\Users\\u\\backup\\a.jpg", true},
      {"ÄPFEL", L"D:\\äpfel\\a.jpg", true},
      {"相片", L"D:\\相片\\a.jpg", true},
      {"other", L"C:\\Users\\u\\Backup\\a.jpg", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathTextSearch(c.typed).found_in(std::filesystem::path(c.path)), c.found) << c.typed;
}

}  // namespace
}  // namespace fenwyrd
