/*
 * Checks the category table and what is derived from it: the extensions that a selection gives,
 * the order in which labels are shown, and the matching of file names. A selection is a list of
 * flags matched by position to FILE_CATEGORIES, which the helper builds from labels.
 */
#include <gtest/gtest.h>

#include "scan/walk/file_categories.hpp"

namespace fenwyrd {
namespace {

// The result has one flag for each table entry, in table order, whatever the order of the labels.
// A label that is not in the table is silently ignored.
std::vector<bool> only(std::initializer_list<std::string> labels) {
  std::vector<bool> selected;
  for (const auto& category : FILE_CATEGORIES)
    selected.push_back(std::find(labels.begin(), labels.end(), category.label) != labels.end());
  return selected;
}

TEST(FileCategories, EveryCategorySelectedGivesAllExtensionsInTableOrder) {
  const auto extensions = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  ASSERT_EQ(extensions.size(), 38u);
  EXPECT_EQ(extensions.front(), ".jpg");
  EXPECT_EQ(extensions.back(), ".ogg");
  // A set drops repeats, so it keeps 38 entries only if all are different.
  std::set<std::string> distinct(extensions.begin(), extensions.end());
  EXPECT_EQ(distinct.size(), 38u) << "no extension belongs to two categories";
}

TEST(FileCategories, SelectionFollowsDefinitionOrderNotClickOrder) {
  // Audio is named first here, yet the image extensions are expected first.
  const auto extensions = selected_extensions(only({"音訊 (Audio)", "圖片 (Images)"}));
  const std::vector<std::string> expected = {".jpg",  ".jpeg", ".png", ".gif", ".bmp",  ".tiff", ".webp",
                                             ".heic", ".mp3",  ".wav", ".aac", ".flac", ".ogg"};
  EXPECT_EQ(extensions, expected);
  EXPECT_TRUE(selected_extensions(only({})).empty());
}

TEST(FileCategories, DisplayOrderIsCodePointOrder) {
  // The Latin letters come first, then 圖 (U+5716), 壓 (U+58D3), 影 (U+5F71) and 音 (U+97F3).
  const std::vector<std::string> expected = {"CAD 檔案 (CAD)", "Office 文件 (Office)", "PDF 文件 (PDF)",
                                             "圖片 (Images)",  "壓縮檔 (Archives)",    "影片 (Videos)",
                                             "音訊 (Audio)"};
  EXPECT_EQ(category_display_order(), expected);
}

TEST(FileCategories, NameMatchLooksOnlyAtTheLowerCasedSuffix) {
  const auto all = selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
  // Only the last suffix counts, so "notes.pdf.bak" is judged by ".bak". A trailing space belongs
  // to the suffix, and a name that is nothing but ".pdf" still matches.
  const struct {
    const char* name;
    bool matches;
  } cases[] = {
      {"REPORT.PDF", true},
      {"a.Docx", true},
      {".pdf", true},
      {"photo.JPEG", true},
      {"x.SldAsm", true},
      {"notes.pdf.bak", false},
      {"archive.tar.gz", false},
      {"photo.tif", false},
      {"pdf", false},
      {"", false},
      {"movie.mkv ", false},
      {"相片.HEIC", true},
  };
  for (const auto& c : cases) EXPECT_EQ(name_matches(c.name, all), c.matches) << c.name;
  EXPECT_FALSE(name_matches("REPORT.PDF", selected_extensions(only({"圖片 (Images)"}))));
}

}  // namespace
}  // namespace fenwyrd
