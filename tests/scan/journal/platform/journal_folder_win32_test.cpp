/*
 * Supplies the Windows rows for the same two tables, with names given as UTF-16 units instead of
 * bytes.
 */
#include <filesystem>
#include <optional>
#include <string>

#include "tests/scan/journal/journal_folder_cases.hpp"

namespace fenwyrd {

namespace fs = std::filesystem;

std::vector<FolderCase> default_journal_folder_cases() {
  // The second path wins when both are given; with neither, the expected path is relative and the
  // flag is true.
  return {FolderCase{"LocalAppData", fs::path(L"C:\\Users\\u"), fs::path(L"D:\\local"), false,
                     L"D:\\local\\Fenwyrd\\runs"},
          FolderCase{"ProfileOnly", fs::path(L"C:\\Users\\u"), std::nullopt, false,
                     L"C:\\Users\\u\\AppData\\Local\\Fenwyrd\\runs"},
          FolderCase{"Nothing", std::nullopt, std::nullopt, true, L"AppData\\Local\\Fenwyrd\\runs"}};
}

namespace {

std::wstring units(std::initializer_list<wchar_t> list) { return std::wstring(list); }

}  // namespace

std::vector<NameCase> journal_path_cases() {
  // A high unit (D800 to DBFF) needs a low one (DC00 to DFFF) right after it: D83D DE00 makes
  // U+1F600, the reverse order nothing.
  return {NameCase{"Plain", L"plain.jpg", true},
          NameCase{"Chinese", L"\u4E2D\u6587.jpg", true},
          NameCase{"SurrogatePair", units({wchar_t(0xD83D), wchar_t(0xDE00), L'.', L'j'}), true},
          NameCase{"LoneHighSurrogate", units({wchar_t(0xD800), L'.', L'j'}), false},
          NameCase{"LoneLowSurrogate", units({L'a', wchar_t(0xDC00), L'.', L'j'}), false},
          NameCase{"HighSurrogateAtTheEnd", units({L'a', wchar_t(0xD800)}), false},
          NameCase{"ReversedPair", units({wchar_t(0xDE00), wchar_t(0xD83D)}), false}};
}

}  // namespace fenwyrd
