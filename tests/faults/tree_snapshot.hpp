#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fenwyrd::testing {

// What one name of a tree holds, read without following links and without the engine's
// own file-system layer.
struct TreeEntry {
  char kind = '?';      // f file, d folder, l symbolic link
  std::string content;  // a file's bytes, a link's target
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const TreeEntry&) const = default;
};

// Relative names (generic form) to what they hold, for every name below root.
using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot snapshot_tree(const std::filesystem::path& root);

// Names of a snapshot that the engine left under its temporary name pattern.
std::vector<std::string> temporary_names(const TreeSnapshot& tree);

// Fails the current test for every path of before that is missing from after or whose content
// changed (a file must still be a file with the same bytes; identities may differ), and for
// every name added other than temporary ones. Returns the number of temporary names.
std::size_t expect_every_path_kept(const TreeSnapshot& before, const TreeSnapshot& after);

// The files of a snapshot grouped by content: each group lists the names holding those bytes.
std::map<std::string, std::vector<std::string>> names_by_content(const TreeSnapshot& tree);

}  // namespace fenwyrd::testing
