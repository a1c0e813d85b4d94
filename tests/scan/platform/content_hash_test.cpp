/*
 * Checks that calculate_hash gives the expected 64-character digest of a file's content, gives the
 * same one for different block sizes, and throws an error naming the path when the file is
 * missing.
 */
#include <gtest/gtest.h>

#include "scan/platform/content_hash.hpp"
#include "scan/platform/file_system.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

TEST(ContentHash, KnownDigests) {
  testing::TempFolder tree;
  const struct {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Exactly one and exactly two blocks: the last read returns nothing.
      {std::string(65536, 'a'), "bf718b6f653bebc184e1479f1935b8da974d701b893afcf49e701f3e2f9f9c5a"},
      {std::string(131072, 'a'), "b44ffb72fcc259676bd80495fef1b44b808ca8f1ffe1b1706a4d7911b0e31f11"},
  };
  for (const auto& c : cases) {
    const auto file = tree.write("f.bin", c.content);
    EXPECT_EQ(calculate_hash(file), c.digest) << c.content.size();
  }
}

TEST(ContentHash, BlockSizeDoesNotChangeTheDigest) {
  testing::TempFolder tree;
  const auto file = tree.write("f.bin", testing::seeded_content(200'001, 7));
  // 200,001 bytes are 28,571 blocks of 7 with 4 bytes left over, so this also covers a last block
  // that is only partly filled.
  EXPECT_EQ(calculate_hash(file, 7), calculate_hash(file));
  EXPECT_EQ(calculate_hash(file).size(), 64u);
}

TEST(ContentHash, MissingFileThrowsWithThePath) {
  testing::TempFolder tree;
  try {
    calculate_hash(tree.path() / "gone.jpg");
    // Reached only if nothing was thrown; without it a call that quietly succeeds would pass the
    // test.
    FAIL();
  } catch (const FileSystemError& error) {
    EXPECT_NE(std::string(error.what()).find("gone.jpg"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace fenwyrd
