// The rules mean what gitignore files mean: each rule set is written once as .fenwyrdignore files
// in one tree and once as .gitignore files in a git work tree of the same paths, and the walk
// must take exactly the files of its kinds that git names as not ignored.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "scan/walk/file_categories.hpp"
#include "scan/walk/folder_walk.hpp"
#include "scan/walk/ignore_rules.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> all_extensions() {
  return selected_extensions(std::vector<bool>(FILE_CATEGORIES.size(), true));
}

// Files of the walk's kinds, names wide, spaced and with the characters rules give a meaning to.
const char* const TREE[] = {
    "top.jpg",
    "keep.jpg",
    "#hash.jpg",
    "!bang.jpg",
    "[abc.jpg",
    "1.jpg",
    "b.jpg",
    "ab.jpg",
    "c.png",
    "a/x.png",
    "a/b/y.jpg",
    "a/b/deep/z.jpg",
    "a/deep/w.jpg",
    "deep/v.jpg",
    "dir/f.jpg",
    "dir/g.png",
    "dir.jpg",
    "sub/s.jpg",
    "sub/inner/t.jpg",
    "sub/dir/u.jpg",
    "照片/貓.jpg",
    "我的 備份/舊 照片.jpg",
    "with space/a b.jpg",
    "sp /f.jpg",
    "Backup/Photos/p.jpg",
    "Photos/p.jpg",
    "x/@eaDir/thumb.jpg",
    "x/pic.jpg",
    "x/y/@eaDir/t2.jpg",
    "star*.pdf",
    "q?.pdf",
    "back\\slash.pdf",
    "UPPER.JPG",
    "notes.txt",
};

struct RuleCase {
  const char* name;
  // Rule files by the folder that holds them ("" for the run's folder), each as its text.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> typed;  // git's --exclude
};

const RuleCase CASES[] = {
    {"none", {}, {}},
    {"a name at every level", {{"", "*.jpg\n"}}, {}},
    {"taken back", {{"", "*.jpg\n!keep.jpg\n"}}, {}},
    {"anchored at the start", {{"", "/top.jpg\n/p.jpg\n"}}, {}},
    {"a name without a slash anywhere", {{"", "p.jpg\n"}}, {}},
    {"a slash in the middle", {{"", "a/b\nx/@eaDir\n"}}, {}},
    {"folders only", {{"", "dir/\ndeep/\n"}}, {}},
    {"files and folders by name", {{"", "dir\n"}}, {}},
    {"leading double star", {{"", "**/deep\n**/@eaDir/\n"}}, {}},
    {"middle double star", {{"", "a/**/z.jpg\na/**/x.png\n"}}, {}},
    {"trailing double star", {{"", "a/**\n!a/b/\n"}}, {}},
    {"double star not between slashes", {{"", "a**\nsub/**.jpg\n"}}, {}},
    {"a star never crosses a slash", {{"", "a/*.jpg\nsub/*\n"}}, {}},
    {"question mark and brackets", {{"", "?.jpg\n[ab]*.jpg\n[!a-c]*.png\n[[:digit:]].jpg\n"}}, {}},
    {"an unclosed bracket", {{"", "[abc.jpg\n"}}, {}},
    {"escapes", {{"", "\\#hash.jpg\n\\!bang.jpg\nstar\\*.pdf\nq\\?.pdf\nback\\\\slash.pdf\n"}}, {}},
    {"comments and blank lines", {{"", "# top.jpg\n\n   \n#keep.jpg\nb.jpg\n"}}, {}},
    {"trailing spaces", {{"", "b.jpg   \nsp\\ \n"}}, {}},
    {"a trailing backslash", {{"", "b.jpg\\\n"}}, {}},
    {"carriage returns", {{"", "b.jpg\r\n1.jpg\r\n"}}, {}},
    {"never taken back out of a folder left out", {{"", "dir/\n!dir/f.jpg\n"}}, {}},
    {"the nearest file decides", {{"", "*.jpg\n"}, {"sub", "!*.jpg\ninner/\n"}}, {}},
    {"a file's anchor is its folder", {{"sub", "/s.jpg\ndir/\n"}, {"a", "/b/deep\n"}}, {}},
    {"a folder left out is not read for its rules", {{"", "sub/\n"}, {"sub", "!s.jpg\n"}}, {}},
    {"wide and spaced names", {{"", "照片/\n*備份*\nwith\\ space/a\\ b.jpg\n"}}, {}},
    {"case counts", {{"", "*.jpg\n"}}, {}},
    {"typed rules", {}, {"Backup/", "@eaDir/"}},
    {"typed rules over the files", {{"", "*.jpg\n"}, {"sub", "!s.jpg\n"}}, {"!top.jpg", "sub/s.jpg"}},
};

void write_tree(const testing::TempFolder& tree, const RuleCase& rules, const char* rule_file_name) {
  for (const char* path : TREE) tree.write(fs::u8path(path), "x");
  for (const auto& [folder, text] : rules.files) tree.write(fs::u8path(folder) / rule_file_name, text);
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> walk_keeps(const RuleCase& rules) {
  testing::TempFolder tree;
  write_tree(tree, rules, ".fenwyrdignore");
  ExcludeOptions exclude;
  if (!rules.typed.empty()) exclude.typed_rules.push_back({"command-line", rules.typed});
  const FileList files = collect_file_list(tree.path(), all_extensions(), {}, ReplaceMethod::link, exclude);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i)
    names.push_back(files.path(i).lexically_relative(tree.path()).generic_string());
  return sorted(std::move(names));
}

std::string quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> git_keeps(const RuleCase& rules) {
  testing::TempFolder tree;
  write_tree(tree, rules, ".gitignore");
  std::string command = "cd " + quoted(tree.path().string()) +
                        " && GIT_CONFIG_NOSYSTEM=1 git -c core.excludesFile=/dev/null init -q . && "
                        "GIT_CONFIG_NOSYSTEM=1 git -c core.excludesFile=/dev/null -c core.ignorecase=false "
                        "ls-files -z --others --exclude-standard";
  for (const auto& rule : rules.typed) command += " " + quoted("--exclude=" + rule);
  FILE* output = ::popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, output)) > 0;) text.append(buffer, got);
  EXPECT_EQ(::pclose(output), 0) << command;
  std::vector<std::string> names;
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    std::string name = text.substr(start, end - start);
    const std::size_t slash = name.rfind('/');
    if (name_matches(slash == std::string::npos ? name : name.substr(slash + 1), all_extensions()))
      names.push_back(std::move(name));
  }
  return sorted(std::move(names));
}

bool has_git() { return std::system("git --version > /dev/null 2>&1") == 0; }

TEST(IgnoreRules, TakeExactlyTheFilesGitKeeps) {
  if (!has_git()) GTEST_SKIP() << "git is not installed";
  for (const auto& rules : CASES) {
    SCOPED_TRACE(rules.name);
    EXPECT_EQ(walk_keeps(rules), git_keeps(rules));
  }
}

// A rule of many "**/" in a row, against a deep path it does not match: the ways of spreading the
// folders among them are too many to try each, and the answer is the one trying each would give.
TEST(IgnoreRules, ManyDoubleStarsMatchDeepPathsWithoutTryingEverySpread) {
  std::string rule = "a/";
  for (int i = 0; i < 30; ++i) rule += "**/";
  rule += "[c]/z";
  std::string deep = "a/";
  for (int i = 0; i < 45; ++i) deep += "b/";
  const RuleLayer layer("", {rule}, false);
  // No folder "c" before the name: every spread fails.
  EXPECT_EQ(layer.verdict(deep + "z", false), RuleVerdict::no_rule);
  EXPECT_EQ(layer.verdict(deep + "c/z", false), RuleVerdict::left_out);
  EXPECT_EQ(layer.verdict("a/c/z", false), RuleVerdict::left_out);
  EXPECT_EQ(layer.verdict("a/b/b/b/c/y", false), RuleVerdict::no_rule);
}

}  // namespace
}  // namespace fenwyrd
