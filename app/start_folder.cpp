/*
 * Walks the arguments from index 1, past the program's own name, and returns from inside the loop
 * at the first one that counts as a folder.
 */
#include "app/start_folder.hpp"

#include <filesystem>
#include <system_error>

#include "base/path_text.hpp"

namespace fenwyrd {

QString folder_argument(const QStringList& arguments) {
  // Once this is set, a leading dash no longer matters: after "--", "-photos" is a folder, and so
  // is a second "--".
  bool options_ended = false;
  for (qsizetype index = 1; index < arguments.size(); ++index) {
    const QString& argument = arguments[index];
    if (!options_ended && argument == QStringLiteral("--")) {
      options_ended = true;
      continue;
    }
    if (argument.isEmpty() || (!options_ended && argument.startsWith(QLatin1Char('-')))) continue;
    const std::filesystem::path named = path_from_text(argument.toStdString());
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(named, error);
    // Without a working folder the name stays relative, as typed text would.
    if (error) absolute = named;
    return QString::fromStdString(path_display_text(normalise_path(absolute)));
  }
  return {};
}

}  // namespace fenwyrd
