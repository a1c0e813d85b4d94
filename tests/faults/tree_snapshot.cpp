/*
 * Records every name below a folder in a sorted map, and compares two such maps taken before and
 * after a run. The comparison holds a path to its kind and content alone, so a duplicate that
 * became a hard link passes although its inode changed. Names matching the engine's temporary
 * pattern are counted for the caller to judge, and other new names fail the test.
 */
#include "tests/faults/tree_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <system_error>

#include <gtest/gtest.h>

#include "scan/replace/replace_with_link.hpp"

namespace fenwyrd::testing {

namespace fs = std::filesystem;

namespace {

// Read in one call where it can be: trees of thousands of files are read several times a test.
std::string file_bytes(const fs::path& path, std::size_t size) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  std::string content(size, '\0');
  std::size_t done = 0;
  // One read may return less than asked, so done moves on until size is reached. A file that
  // shrank since its size was taken ends the loop with a read of 0, and the text is cut to what
  // arrived.
  for (ssize_t got; done < size && (got = ::read(file, content.data() + done, size - done)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(file);
      throw std::system_error(errno, std::generic_category(), "read " + path.string());
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(file);
  content.resize(done);
  return content;
}

}  // namespace

TreeSnapshot snapshot_tree(const fs::path& root) {
  TreeSnapshot tree;
  // The iterator does not descend through links to folders, so such a link is a single entry and
  // its target's files are not counted twice.
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (::lstat(item.path().c_str(), &info) != 0)
      throw std::system_error(errno, std::generic_category(), "lstat " + item.path().string());
    TreeEntry entry;
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.links = info.st_nlink;
    // Whole seconds and the rest in one number: 2 s and 5 ns become 2,000,000,005.
    entry.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    if (S_ISDIR(info.st_mode)) {
      entry.kind = 'd';
    } else if (S_ISLNK(info.st_mode)) {
      entry.kind = 'l';
      entry.content = fs::read_symlink(item.path()).string();
    } else {
      entry.kind = 'f';
      entry.content = file_bytes(item.path(), static_cast<std::size_t>(info.st_size));
    }
    tree.emplace(item.path().lexically_relative(root).generic_string(), std::move(entry));
  }
  return tree;
}

std::vector<std::string> temporary_names(const TreeSnapshot& tree) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : tree)
    if (is_temporary_link_name(fs::path(name).filename())) names.push_back(name);
  return names;
}

std::size_t expect_every_path_kept(const TreeSnapshot& before, const TreeSnapshot& after) {
  for (const auto& [name, entry] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      ADD_FAILURE() << "lost: " << name;
      continue;
    }
    EXPECT_EQ(now->second.kind, entry.kind) << name;
    // Compared outside the macro's operands, so a failure prints the name and not the bytes of two
    // files.
    EXPECT_TRUE(now->second.content == entry.content) << "content changed: " << name;
  }
  std::size_t temporary = 0;
  for (const auto& [name, entry] : after) {
    // Skipped before the pattern is tried: a temporary name that was already in before is not
    // counted as left by the run.
    if (before.contains(name)) continue;
    if (is_temporary_link_name(fs::path(name).filename())) {
      ++temporary;
    } else {
      ADD_FAILURE() << "a name nobody made: " << name;
    }
  }
  return temporary;
}

std::map<std::string, std::vector<std::string>> names_by_content(const TreeSnapshot& tree) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& [name, entry] : tree)
    if (entry.kind == 'f') groups[entry.content].push_back(name);
  return groups;
}

}  // namespace fenwyrd::testing
