/*
 * Turns gitignore-style lines into compiled rules, answers whether they leave a path out, and
 * loads and checks a run's rule files and size bounds. A line goes through compile_rule into a
 * RuleLayer, which keeps rules in line order; verdict then tries them from the last back, and
 * rule_matches picks a plain comparison or wild_match by the rule's shape. read_rule_file
 * describes a file it cannot use in problem, so callers must look there before using the lines.
 * Answering a verdict changes nothing in the layer, which the walk's threads share.
 */
#include "scan/walk/ignore_rules.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/path_text.hpp"
#include "base/platform/path_syntax.hpp"
#include "base/utf8_text.hpp"
#include "scan/platform/file_system.hpp"

namespace fenwyrd {

// One line of a rule file, compiled.
struct CompiledRule {
  // The first two shapes need one comparison of the text's end; only pattern runs the recursive
  // matcher.
  enum class Shape { literal, suffix, pattern };
  std::string pattern;  // with its escapes; without '!', the leading '/' and the trailing '/'
  std::string literal;  // the whole name (literal) or what follows the '*' (suffix), unescaped
  Shape shape = Shape::pattern;
  // The character every path it matches ends in, when the pattern ends in a plain one: most
  // rules are refused on it alone.
  char last = 0;
  // The line began with '!': a match takes the entry back instead of leaving it out.
  bool negated = false;
  // The line ended in '/': the rule is passed over for files.
  bool folder_only = false;
  bool anchored = false;  // matched against the path below the layer's folder, not the name alone
};

namespace {

enum class Match { matched, no_match, abort_all, abort_to_double_star };

// Folds ASCII letters only; the bytes of other UTF-8 characters must be equal to match.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_char(char a, char b, bool fold) { return a == b || (fold && lower(a) == lower(b)); }

// A false result with known unset means the class name does not exist, which is not the same as a
// character outside the class. Bytes from 0x80 up belong to no class.
bool in_class(std::string_view name, unsigned char c, bool fold, bool& known) {
  known = true;
  const bool upper = c >= 'A' && c <= 'Z';
  const bool low = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  if (name == "alnum") return upper || low || digit;
  if (name == "alpha") return upper || low;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return digit;
  if (name == "graph") return c > 0x20 && c < 0x7f;
  if (name == "lower") return low || (fold && upper);
  if (name == "print") return c >= 0x20 && c < 0x7f;
  if (name == "punct") return c > 0x20 && c < 0x7f && !upper && !low && !digit;
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "upper") return upper || (fold && low);
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

// A bracket expression at p[start] == '[' against one character: whether it matches, and where
// the pattern goes on; nothing when the expression is not closed or names an unknown class.
std::optional<std::pair<bool, std::size_t>> bracket(std::string_view p, std::size_t start, char text_char,
                                                    bool fold) {
  std::size_t j = start + 1;
  bool negated = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negated = true;
    ++j;
  }
  const auto c = static_cast<unsigned char>(text_char);
  bool matched = false;
  bool first = true;
  for (;;) {
    if (j >= p.size()) return std::nullopt;
    char low = p[j];
    // A ']' straight after the opening, or after the negation sign, is an ordinary member: "[]a]"
    // matches ']' or 'a'.
    if (low == ']' && !first) {
      ++j;
      break;
    }
    first = false;
    if (low == '\\') {
      if (++j >= p.size()) return std::nullopt;
      low = p[j];
    } else if (low == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      // Without a closing ":]" the '[' falls through and counts as an ordinary member.
      const std::size_t end = p.find(":]", j + 2);
      if (end != std::string_view::npos) {
        bool known = false;
        if (in_class(p.substr(j + 2, end - j - 2), c, fold, known)) matched = true;
        if (!known) return std::nullopt;
        j = end + 2;
        continue;
      }
    }
    ++j;
    // A '-' makes a range only with an end after it: in "[a-]" it stands for itself.
    if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
      char high = p[j + 1];
      j += 2;
      if (high == '\\') {
        if (j >= p.size()) return std::nullopt;
        high = p[j++];
      }
      const auto in_range = [&](unsigned char x) {
        return x >= static_cast<unsigned char>(low) && x <= static_cast<unsigned char>(high);
      };
      // Both cases of the character are tried, as the range may be written in either: 'b' is in
      // "[A-C]" through 'B', and 'B' is in "[a-c]" through 'b'.
      if (in_range(c) ||
          (fold && (in_range(static_cast<unsigned char>(lower(text_char))) ||
                    (c >= 'a' && c <= 'z' && in_range(static_cast<unsigned char>(c - 'a' + 'A'))))))
        matched = true;
    } else if (same_char(low, text_char, fold)) {
      matched = true;
    }
  }
  return std::pair{matched != negated, j};
}

// The ends of pattern and text (as lengths left) that a "**/" has tried and gone past: each is
// tried once, else rules of many "**/" would try every way of spreading the folders among them.
using TriedEnds = std::unordered_set<std::uint64_t>;

// Pattern matching as gitignore files mean it: '*', '?' and brackets never match a '/', and
// "**" between slashes or at an end matches any number of folders.
Match wild_match(std::string_view p, std::string_view t, bool fold, TriedEnds& tried) {
  std::size_t pi = 0;
  std::size_t ti = 0;
  while (pi < p.size()) {
    const char c = p[pi];
    if (c == '*') {
      std::size_t end = pi;
      while (end < p.size() && p[end] == '*') ++end;
      // Only a "**" that fills a whole path part crosses folders; in "a**b" it falls through and
      // acts as a single '*'.
      if (end - pi >= 2 && (pi == 0 || p[pi - 1] == '/') && (end == p.size() || p[end] == '/')) {
        if (end == p.size()) return Match::matched;
        const std::string_view rest = p.substr(end + 1);
        for (std::size_t k = ti;;) {
          // Pattern and text are always tails of the same two strings within one match, so their
          // lengths alone identify the pair. The rest's length fills the upper 32 bits, the text's
          // the lower.
          const std::uint64_t ends = (static_cast<std::uint64_t>(rest.size()) << 32) | (t.size() - k);
          // Gone past once, an end would be gone past again: no_match and abort_to_double_star alike.
          if (!tried.contains(ends)) {
            const Match inner = wild_match(rest, t.substr(k), fold, tried);
            if (inner == Match::matched || inner == Match::abort_all) return inner;
            tried.insert(ends);
          }
          k = t.find('/', k);
          if (k == std::string_view::npos) return Match::no_match;
          ++k;
        }
      }
      const std::string_view rest = p.substr(end);
      for (std::size_t k = ti;; ++k) {
        const Match inner = wild_match(rest, t.substr(k), fold, tried);
        if (inner != Match::no_match) return inner;
        if (k >= t.size()) return Match::abort_all;
        if (t[k] == '/') return Match::abort_to_double_star;
      }
    }
    // Stars were dealt with above, so what is left of the pattern needs a character that the text
    // no longer has. A longer match for an earlier star would leave even less.
    if (ti >= t.size()) return Match::abort_all;
    if (c == '\\') {
      if (pi + 1 >= p.size() || !same_char(p[pi + 1], t[ti], fold)) return Match::no_match;
      pi += 2;
    } else if (c == '?') {
      if (t[ti] == '/') return Match::no_match;
      ++pi;
    } else if (c == '[') {
      // Without this a negated expression such as "[!a]" would match a '/'.
      if (t[ti] == '/') return Match::no_match;
      const auto outcome = bracket(p, pi, t[ti], fold);
      // An expression that cannot be read makes the match fail, whatever the text.
      if (!outcome) return Match::abort_all;
      if (!outcome->first) return Match::no_match;
      pi = outcome->second;
    } else {
      if (!same_char(c, t[ti], fold)) return Match::no_match;
      ++pi;
    }
    ++ti;
  }
  // Text left over is a plain no_match, so that an earlier star goes on to take more of it.
  return ti == t.size() ? Match::matched : Match::no_match;
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?[\\") != std::string_view::npos; }

// The text without its escapes, or nothing when it holds a wildcard.
std::optional<std::string> plain_text(std::string_view pattern) {
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*' || c == '?' || c == '[') return std::nullopt;
    if (c == '\\') {
      // A lone backslash at the end escapes nothing; such a line stays a pattern, which then
      // matches no text.
      if (++i >= pattern.size()) return std::nullopt;
    }
    text += pattern[i];
  }
  return text;
}

// The line's trailing spaces go, unless escaped.
std::string_view without_trailing_spaces(std::string_view line) {
  while (!line.empty() && line.back() == ' ') {
    // An odd number of backslashes before the space means that the last one escapes it: one keeps
    // the space, while two are an escaped backslash and the space goes.
    std::size_t slashes = 0;
    while (slashes + 1 < line.size() && line[line.size() - 2 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) break;
    line.remove_suffix(1);
  }
  return line;
}

// Gives nothing for a line without a rule: blank, a comment, or nothing left after its marks. The
// marks are taken off from the outside in, so the order of the steps matters.
std::optional<CompiledRule> compile_rule(std::string_view line, bool typed) {
  std::string separated;
  // Where '\\' separates folders, a typed line has it turned into '/', and so cannot escape
  // anything. The copy must outlive line, which views it.
  if (typed && is_path_separator('\\')) {
    separated = line;
    for (auto& c : separated)
      if (c == '\\') c = '/';
    line = separated;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = without_trailing_spaces(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  CompiledRule rule;
  if (line.front() == '!') {
    rule.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    rule.folder_only = true;
    line.remove_suffix(1);
  }
  // Looked for only after the trailing '/' is gone: "build/" matches a folder of that name at any
  // depth, while "/build" and "src/build" are tied to the layer's folder.
  if (line.find('/') != std::string_view::npos) {
    rule.anchored = true;
    if (line.front() == '/') line.remove_prefix(1);
  }
  if (line.empty()) return std::nullopt;
  rule.pattern = line;
  const char end = line.back();
  const bool escaped_end = line.size() >= 2 && line[line.size() - 2] == '\\';
  // Kept in lower case even where case counts: it only refuses early, and the full comparison
  // still decides.
  if (end != '*' && end != '?' && end != ']' && (end != '\\' || escaped_end)) rule.last = lower(end);
  if (auto text = plain_text(line)) {
    rule.shape = CompiledRule::Shape::literal;
    rule.literal = std::move(*text);
  } else if (line.size() > 1 && line.front() == '*' && !has_wildcard(line.substr(1))) {
    // "*.log" is kept as ".log". An escape after the star counts as a wildcard here, so that line
    // stays a pattern.
    rule.shape = CompiledRule::Shape::suffix;
    rule.literal = line.substr(1);
  }
  return rule;
}

bool ends_with(std::string_view text, std::string_view end, bool fold) {
  if (text.size() < end.size()) return false;
  const std::string_view tail = text.substr(text.size() - end.size());
  if (!fold) return tail == end;
  for (std::size_t i = 0; i < end.size(); ++i)
    if (!same_char(tail[i], end[i], fold)) return false;
  return true;
}

bool rule_matches(const CompiledRule& rule, std::string_view text, bool fold) {
  switch (rule.shape) {
    case CompiledRule::Shape::literal:
      return text.size() == rule.literal.size() && ends_with(text, rule.literal, fold);
    case CompiledRule::Shape::suffix:
      return ends_with(text, rule.literal, fold) &&
             text.substr(0, text.size() - rule.literal.size()).find('/') == std::string_view::npos;
    case CompiledRule::Shape::pattern:
      // Made anew for each match, since the lengths in it mean something only for this pattern and
      // text.
      TriedEnds tried;
      return wild_match(rule.pattern, text, fold, tried) == Match::matched;
  }
  return false;
}

const std::string* first_line_not_utf8(const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    if (!is_valid_utf8(line)) return &line;
  return nullptr;
}

}  // namespace

// Lines without a rule are dropped and the others keep their order, which verdict relies on.
RuleLayer::RuleLayer(std::string base, const std::vector<std::string>& lines, bool typed)
    : base_(std::move(base)) {
  for (const auto& line : lines) {
    if (auto rule = compile_rule(line, typed)) {
      any_anchored_ = any_anchored_ || rule->anchored;
      rules_.push_back(std::move(*rule));
    }
  }
}

// Defined here, where CompiledRule is complete, as destroying or moving the rules needs the whole
// type.
RuleLayer::~RuleLayer() = default;
RuleLayer::RuleLayer(RuleLayer&&) noexcept = default;
RuleLayer& RuleLayer::operator=(RuleLayer&&) noexcept = default;

std::size_t RuleLayer::rule_count() const { return rules_.size(); }

// The last matching rule wins, so a later "!keep.log" takes back what "*.log" left out. taken_back
// differs from no_rule in that the walk then asks no rule file further up.
RuleVerdict RuleLayer::verdict(std::string_view relative, bool is_folder) const {
  const bool fold = names_compare_without_case();
  const std::size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  std::string_view below = relative;
  // With base "a/b", the path "a/b/c/d.txt" loses 4 characters and becomes "c/d.txt". The path
  // must lie below the base, which is not checked here.
  if (any_anchored_ && !base_.empty()) below.remove_prefix(std::min(relative.size(), base_.size() + 1));
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->folder_only && !is_folder) continue;
    if (rule->last != 0 && (relative.empty() || lower(relative.back()) != rule->last)) continue;
    if (rule_matches(*rule, rule->anchored ? below : name, fold))
      return rule->negated ? RuleVerdict::taken_back : RuleVerdict::left_out;
  }
  return RuleVerdict::no_rule;
}

// Compiles each line only to see whether it holds a rule; those kept are returned as written.
std::vector<std::string> rule_lines(const std::vector<std::string>& lines, bool typed) {
  std::vector<std::string> kept;
  for (const auto& line : lines)
    if (compile_rule(line, typed)) kept.push_back(line);
  return kept;
}

std::string rule_file_refused_line(const std::string& problem) { return problem + "（已略過其資料夾）"; }

RuleFileText read_rule_file(const std::filesystem::path& file) {
  RuleFileText read;
  const std::string shown = path_display_text(file);
  std::string text;
  try {
    const FileStatus status = read_own_status(file);
    if (status.is_symbolic_link) {
      read.problem = "排除規則檔是符號連結: " + shown;
      return read;
    }
    if (status.is_folder) {
      read.problem = "排除規則檔是資料夾: " + shown;
      return read;
    }
    // A pipe would keep the run waiting for a writer.
    if (status.is_special) {
      read.problem = "無法讀取排除規則檔: 不是一般檔案: " + shown;
      return read;
    }
    const OpenFolder folder(file.parent_path());
    const auto input = folder.open_entry(file.filename());
    char buffer[16384];
    // A read of 0 bytes is the end of the file.
    for (std::size_t got; (got = input->read(buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  } catch (const std::exception& error) {
    read.problem = "無法讀取排除規則檔: " + valid_utf8_text(error.what());
    return read;
  }
  // A byte order mark at the start is no part of the first rule.
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  // A final newline adds no empty line: "a\nb\n" gives two. A '\r' stays on its line until
  // compile_rule drops it.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    read.lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Every line is checked, comments too, and one bad line refuses the whole file: its lines are
  // cleared so that no part of it comes into force.
  for (std::size_t i = 0; i < read.lines.size(); ++i) {
    if (!is_valid_utf8(read.lines[i])) {
      read.problem = "排除規則檔的第 " + std::to_string(i + 1) + " 行不是有效的 UTF-8 文字: " + shown;
      read.lines.clear();
      return read;
    }
  }
  return read;
}

// found stays true for a file that cannot be used; problem then says why and no rules are counted.
FolderRules folder_rules(const std::filesystem::path& folder) {
  FolderRules rules;
  const std::filesystem::path file = folder / path_from_text(std::string(RULE_FILE_NAME));
  try {
    read_own_status(file);
  } catch (const FileSystemError&) {
    return rules;  // no rule file there
  }
  rules.found = true;
  RuleFileText read = read_rule_file(file);
  if (read.problem) {
    rules.problem = std::move(read.problem);
    return rules;
  }
  rules.rules = RuleLayer("", read.lines, false).rule_count();
  return rules;
}

std::optional<std::string> exclude_choices_problem(const ExcludeOptions& exclude,
                                                   const std::filesystem::path& run_folder) {
  // Equal bounds are allowed and take files of exactly that size.
  if (exclude.min_size && exclude.max_size && *exclude.min_size > *exclude.max_size)
    return "最小檔案大小 (" + std::to_string(*exclude.min_size) + " 位元組) 大於最大檔案大小 (" +
           std::to_string(*exclude.max_size) + " 位元組)。";
  for (const auto& typed : exclude.typed_rules) {
    if (const std::string* line = first_line_not_utf8(typed.lines))
      return "排除規則不是有效的 UTF-8 文字: " + valid_utf8_text(*line);
  }
  // Only the run folder's own rule file is checked ahead; the walk meets the ones further down and
  // leaves out the folder of any it cannot use.
  if (exclude.read_rule_files) {
    FolderRules own = folder_rules(run_folder);
    if (own.problem) return std::move(own.problem);
  }
  return std::nullopt;
}

// "10K" gives 10 * 1024 = 10240. A unit alone, a sign, a space or a fraction gives nothing.
std::optional<std::uint64_t> size_of_text(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        unit = 1ULL << 10;
        break;
      case 'M':
      case 'm':
        unit = 1ULL << 20;
        break;
      case 'G':
      case 'g':
        unit = 1ULL << 30;
        break;
      default:
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Dividing the maximum avoids overflowing in the check itself: with G the largest number
  // accepted is 17179869183.
  if (number > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
  return number * unit;
}

std::string bad_size_text(std::string_view text) {
  return "無效的檔案大小: " + valid_utf8_text(text) + "（請使用位元組數，或在數字後加上 K、M 或 G）";
}

}  // namespace fenwyrd
