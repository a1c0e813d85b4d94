#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "base/path_text.hpp"
#include "base/platform/path_syntax.hpp"

namespace fenwyrd {

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// "C:" and "C:name" keep nothing of the drive.
std::size_t drive_prefix_length(std::string_view text) { return text.size() >= 2 && text[1] == ':' ? 2 : 0; }

bool has_exact_text(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const wchar_t unit = wide[i];
    // A high surrogate directly followed by a low one is a proper pair, and both units are passed
    // over. A surrogate met in any other way has no UTF-8 form, so the name cannot be shown
    // exactly.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF)
      ++i;
    else if (unit >= 0xD800 && unit <= 0xDFFF)
      return false;
  }
  return true;
}

// The system's converters: invalid UTF-8, and UTF-16 surrogates without a partner (which
// Windows names may hold), become U+FFFD where the standard library's would throw.
std::filesystem::path path_from_text(const std::string& given) {
  if (given.empty()) return {};
  // Replacing invalid bytes first gives one U+FFFD per bad byte, the same as in the texts shown
  // elsewhere.
  const std::string text = valid_utf8_text(given);
  // With the length given explicitly, the size counts no terminating zero.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return std::filesystem::path(std::move(wide));
}

std::string path_display_text(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
  return text;
}

namespace {

// Case folded as the file system compares names: the invariant upper case, in place.
void fold(std::wstring& text) {
  if (!text.empty())
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                    text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
}

}  // namespace

PathTextSearch::PathTextSearch(const std::string& utf8_text) : wanted_(path_from_text(utf8_text).native()) {
  std::replace(wanted_.begin(), wanted_.end(), L'/', L'\\');
  fold(wanted_);
}

// One buffer a thread: a filter looks at every path of a plan at each key.
bool PathTextSearch::found_in(const std::filesystem::path& path) const {
  thread_local std::wstring text;
  text.assign(path.native());
  fold(text);
  return text.find(wanted_) != std::wstring::npos;
}

// libstdc++ takes no "\\server" for a root name and would fold "\\server\share" into
// "\server\share": a UNC or "\\?\" prefix is kept aside and the rest normalised alone.
std::filesystem::path normalise_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  std::wstring prefix;
  if (text.size() > 2 && text[0] == L'\\' && text[1] == L'\\' && text[2] != L'\\') {
    if ((text[2] == L'?' || text[2] == L'.') && (text.size() == 3 || text[3] == L'\\')) {
      // What follows the four prefix characters is normalised by itself: "\\?\C:\a\..\b" becomes
      // "\\?\C:\b". An empty rest is kept empty, as normalising it would give ".".
      const std::wstring rest = text.size() > 4 ? text.substr(4) : std::wstring();
      return std::filesystem::path(L"\\\\" + std::wstring(1, text[2]) + L"\\" +
                                   (rest.empty() ? rest : normalise_path(rest).native()));
    }
    // "\\server\share\.\a\" splits into "\\server" and "\share\.\a\", and ends as
    // "\\server\share\a". With no separator after the server, find gives npos, which min turns
    // into the text's length.
    const std::size_t server_end = std::min(text.find(L'\\', 2), text.size());
    prefix = text.substr(0, server_end);
    text = server_end < text.size() ? text.substr(server_end) : L"\\";
  }
  const std::filesystem::path normal = std::filesystem::path(text).lexically_normal();
  if (normal.empty()) return std::filesystem::path(L".");
  std::wstring rest = normal.native();
  // The root's length keeps the backslash of "C:\", without which it would mean the drive's
  // current folder.
  const std::size_t root_length = normal.root_path().native().size();
  while (rest.size() > root_length && rest.back() == L'\\') rest.pop_back();
  // A server name alone was given "\" to normalise; that is taken off again.
  if (!prefix.empty() && rest == L"\\") rest.clear();
  return std::filesystem::path(prefix + rest);
}

}  // namespace fenwyrd
