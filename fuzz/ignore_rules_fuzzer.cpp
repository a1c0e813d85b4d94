// Any bytes as rule lines and a path: compiling and matching never fail, take time bounded by
// the sizes (no pattern of stars backtracks without end), and keep their promises: a rule of
// plain characters leaves out its own name, and "!" before it takes that name back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scan/walk/ignore_rules.hpp"

namespace {

void require(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

bool is_plain_name(std::string_view text) {
  if (text.empty() || text.front() == '#' || text.front() == '!' || text.back() == ' ') return false;
  return text.find_first_of("*?[\\/\r\n") == std::string_view::npos;
}

}  // namespace

// The last line is the path; the lines before it are the rules.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::string_view rest = input;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1))
    lines.emplace_back(rest.substr(0, end));
  const std::string path(rest);

  for (const bool typed : {false, true}) {
    const fenwyrd::RuleLayer layer("", lines, typed);
    require(layer.rule_count() <= lines.size(), "more rules than lines", input);
    (void)layer.verdict(path, false);
    (void)layer.verdict(path, true);
    require(fenwyrd::rule_lines(lines, typed).size() == layer.rule_count(), "rule lines miscounted", input);
  }

  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (is_plain_name(name)) {
    require(fenwyrd::RuleLayer("", {name}, false).verdict(path, false) == fenwyrd::RuleVerdict::left_out,
            "a plain name does not leave itself out", input);
    require(fenwyrd::RuleLayer("", {name, "!" + name}, false).verdict(path, false) ==
                fenwyrd::RuleVerdict::taken_back,
            "a name is not taken back", input);
  }
  (void)fenwyrd::size_of_text(input);
  return 0;
}
