// Any bytes as a path text, a file name or a folder text: the normalising, display and naming
// rules keep their promises and never fail.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

#include "app/log_file_name.hpp"
#include "base/path_text.hpp"
#include "scan/replace/replace_with_link.hpp"
#include "scan/walk/file_categories.hpp"

namespace {

namespace fs = std::filesystem;

// Runs one arbitrary input through the path, display, category and log-name rules and tests
// relations that must hold whatever the bytes are, so no expected outputs are stored. A broken
// relation ends in require, which prints the reason with the offending text and aborts, so the
// fuzzer sees it as a crash. The entry point hands most checks the input up to its first NUL,
// while the temporary-name check gets the raw bytes. The checks share only the extension list
// built on the first call and do not depend on each other's order.
void require(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  // The precision bounds the print because a string_view need not end in a NUL.
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// Shifts only ASCII letters, so bytes of multi-byte UTF-8 characters stay intact and the locale
// has no say.
std::string ascii_case(std::string_view text, bool upper) {
  std::string changed(text);
  for (auto& c : changed) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return changed;
}

void check_normalised(std::string_view text) {
  const fs::path normal = fenwyrd::normalise_path(fs::path(std::string(text)));
  const std::string& native = normal.native();
  require(!native.empty(), "normalised to nothing", text);
  require(fenwyrd::normalise_path(normal) == normal, "normalising twice changes the path", text);
  require(native.find("//") == std::string::npos, "repeated separators kept", text);
  require(native == "/" || !native.ends_with("/"), "trailing separator kept", text);
  // Leading double dots are legitimate in a relative path: "../../a" passes because named turns
  // true only at "a", while "a/../b" fails at its second component.
  bool named = false;  // a component other than ".." seen
  for (const auto& component : normal.relative_path()) {
    const std::string& name = component.native();
    require(name != "." || native == ".", "single-dot component kept", text);
    require(name != ".." || !named, "double-dot component not folded", text);
    if (name != "..") named = true;
  }
  // The emptiness test must come before begin() is dereferenced, since "/" has no relative
  // components.
  require(
      !(normal.is_absolute() && !normal.relative_path().empty() && *normal.relative_path().begin() == ".."),
      "double dot above the root kept", text);
}

void check_display(std::string_view text) {
  const std::string valid = fenwyrd::valid_utf8_text(text);
  require(fenwyrd::valid_utf8_text(valid) == valid, "display text is not valid UTF-8", text);
  require(
      QString::fromUtf8(valid.data(), static_cast<qsizetype>(valid.size())).toUtf8().toStdString() == valid,
      "display text does not survive a UTF-8 round trip", text);
  require(fenwyrd::path_display_text(fs::path(std::string(text))) == valid, "path and text displayed apart",
          text);
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Qt decodes invalid bytes to U+FFFD, which encodes back differently, so text that survives the
  // round trip was valid already and must come through untouched.
  if (decoded.toUtf8().toStdString() == text) require(valid == text, "valid UTF-8 was altered", text);
}

void check_last_component(std::string_view text) {
  const std::string last = fenwyrd::last_component_text(std::string(text));
  // Together with the separator test this admits only what follows the last slash: for "a/bc",
  // "bc" passes and "/bc" does not.
  require(text.ends_with(last), "last component is not the end of the text", text);
  require(last.find('/') == std::string::npos, "last component holds a separator", text);
  if (text.ends_with("/")) require(last.empty(), "a trailing separator leaves a name", text);
}

void check_name_match(std::string_view name, const std::vector<std::string>& extensions) {
  const bool matches = fenwyrd::name_matches(name, extensions);
  require(fenwyrd::name_matches(ascii_case(name, true), extensions) == matches, "case changes the match",
          name);
  require(fenwyrd::name_matches(ascii_case(name, false), extensions) == matches, "case changes the match",
          name);
  bool suffix = false;
  // Only the name is lower-cased here, so the comparison relies on the extensions being lower case
  // themselves.
  for (const auto& extension : extensions) suffix = suffix || ascii_case(name, false).ends_with(extension);
  require(suffix == matches, "the match is not the lower-cased suffix", name);
  // Only the suffix counts: anything in front of a long enough name leaves the answer.
  if (name.size() >= 7)
    require(fenwyrd::name_matches("x/y." + std::string(name), extensions) == matches,
            "a prefix changes the match", name);
  if (fenwyrd::is_temporary_link_name(fs::path(std::string(name)).filename()))
    require(!matches, "a temporary link name matches a category", name);
}

void check_temporary_name(std::string_view data, const std::vector<std::string>& extensions) {
  // Sixteen hex digits and the closing NUL.
  char hex[17];
  // Packs up to eight bytes, first byte highest; the bytes 01 02 give 0000000000000102, and an
  // empty input gives all zeros.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < data.size() && i < 8; ++i)
    value = value << 8 | static_cast<unsigned char>(data[i]);
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
  const std::string name = std::string(".fenwyrd-link-") + hex + ".tmp";
  require(fenwyrd::is_temporary_link_name(name), "a temporary name is not recognised", name);
  require(!fenwyrd::name_matches(name, extensions), "a temporary name matches a category", name);
}

void check_log_file_name(std::string_view text) {
  const QString name = fenwyrd::default_log_file_name(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), fenwyrd::WallTime());
  const std::string utf8 = name.toStdString();
  require(name.startsWith(QStringLiteral("log_")) && name.endsWith(QStringLiteral(".txt")),
          "log file name shape", utf8);
  // The name is taken as "log_", the folder part, then 20 characters: an underscore, 15 more and
  // ".txt". In a name of 30 characters the folder part is the 6 from index 4, and the underscore
  // sits at index 10.
  const QString folder = name.mid(4, name.size() - 4 - 20);
  require(name.mid(name.size() - 20, 1) == QStringLiteral("_"), "log file name timestamp", utf8);
  for (const QChar forbidden : QStringView(u"\\/*?:\"<>|"))
    require(!folder.contains(forbidden), "log file name holds a forbidden character", utf8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and reused for every later input; one true per category selects them all.
  static const std::vector<std::string> extensions =
      fenwyrd::selected_extensions(std::vector<bool>(fenwyrd::FILE_CATEGORIES.size(), true));
  // A path text holds no NUL; the part before the first one is used.
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  // Without a NUL, find returns npos and substr keeps the whole input.
  const std::string_view text = whole.substr(0, whole.find('\0'));
  check_normalised(text);
  check_display(text);
  check_last_component(text);
  check_name_match(text, extensions);
  check_temporary_name(whole, extensions);
  check_log_file_name(text);
  return 0;
}
