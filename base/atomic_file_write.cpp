#include "base/atomic_file_write.hpp"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "base/platform/c_library.hpp"
#include "base/platform/file_replacement.hpp"

namespace fenwyrd {

namespace {

// A name beside the file that no other writer picks.
std::filesystem::path new_file_beside(const std::filesystem::path& file) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::string suffix = ".new-" + std::to_string(generator() % 1'000'000'000'000ull);
  return file.parent_path() / (file.filename().native() + std::filesystem::path(suffix).native());
}

// A link named in place of the file is kept: its target is what gets replaced.
std::filesystem::path final_target(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_symlink(file, error)) return file;
  const auto target = std::filesystem::canonical(file, error);
  return error ? file : target;
}

// For a name that is not a plain file: opened for writing and written through, as it stands.
std::optional<std::string> write_in_place(const std::filesystem::path& file, const std::string& text) {
  std::FILE* stream = open_c_file(file, "wb");
  // Some C libraries leave errno at 0 on a short write; the user still needs a reason.
  if (stream == nullptr) return std::generic_category().message(errno != 0 ? errno : EIO);
  errno = 0;
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0)
    error = errno != 0 ? errno : EIO;
  errno = 0;
  if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) return std::generic_category().message(error);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> replace_file_content(const std::filesystem::path& given, const std::string& text) {
  const std::filesystem::path file = final_target(given);
  const ReplacedFile old = inspect_replaced_file(file);
  if (old.written_in_place) return write_in_place(file, text);
  for (;;) {
    const std::filesystem::path fresh = new_file_beside(file);
    bool created = false;
    SystemError error = write_new_file(fresh, text, old, created);
    if (!created && is_name_taken(error)) continue;
    if (error == 0) error = rename_new_file_over(fresh, file);
    if (error == 0) return std::nullopt;
    if (created) remove_new_file(fresh);
    return system_error_message(error);
  }
}

}  // namespace fenwyrd
