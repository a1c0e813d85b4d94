/*
 * Feeds tables of path texts to the path functions and compares the results with the forms
 * expected on POSIX, where "/" is the separator and names are bytes that need not be valid UTF-8.
 */
#include <gtest/gtest.h>

#include "base/path_text.hpp"

namespace fenwyrd {
namespace {

// The text alone decides: "a/b/../c" becomes "a/c" even though a link at b could lead elsewhere. A
// ".." above the root is dropped, while a leading one in a relative path stays.
TEST(PathText, NormalisingIsLexical) {
  const struct {
    const char* given;
    const char* normal;
  } cases[] = {
      {"a//b/./c/", "a/b/c"}, {"a/b/../c", "a/c"},    {"/", "/"},    {"", "."},
      {"./x", "x"},           {"/tmp/", "/tmp"},      {"a/..", "."}, {"/a/b/../../..", "/"},
      {"../x/./y", "../x/y"}, {"//srv//x", "/srv/x"},
  };
  // native() compares the exact text; path equality goes by components and would take "a//b" for
  // "a/b".
  for (const auto& c : cases) EXPECT_EQ(normalise_path(c.given).native(), c.normal) << c.given;
}

TEST(PathText, LastComponentOfTheFolderText) {
  const struct {
    const char* directory;
    const char* name;
  } cases[] = {
      {"/home/u/相片", "相片"}, {"/home/u/相片/", ""}, {"/", ""}, {"relative", "relative"}, {"a/b", "b"}};
  for (const auto& c : cases) EXPECT_EQ(last_component_text(c.directory), c.name) << c.directory;
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacters) {
  // The literal is split because a hex escape takes in all hex digits that follow, and "b" is one.
  EXPECT_EQ(path_display_text(std::filesystem::path("/x/a\xff"
                                                    "b.jpg")),
            "/x/a\xEF\xBF\xBD"
            "b.jpg");
  EXPECT_EQ(valid_utf8_text("相片"), "相片");
  EXPECT_EQ(valid_utf8_text("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "overlong form";
  EXPECT_EQ(valid_utf8_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "surrogate";
  // Two bytes give two replacement characters: a broken sequence is replaced byte by byte, not as
  // a whole.
  EXPECT_EQ(valid_utf8_text("\xE7\x9B"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "cut short";
}

TEST(PathText, TypedTextFoundInPathsWithCase) {
  const struct {
    const char* typed;
    const char* path;
    bool found;
  } cases[] = {
      {"backup", "/home/u/backup/a.jpg", true},   {"Backup", "/home/u/backup/a.jpg", false},
      {"u/back", "/home/u/backup/a.jpg", true},   {"相片", "/data/相片/備份/a.jpg", true},
      {"備份/b", "/data/相片/備份/a.jpg", false}, {"", "/x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathTextSearch(c.typed).found_in(std::filesystem::path(c.path)), c.found) << c.typed;
}

}  // namespace
}  // namespace fenwyrd
