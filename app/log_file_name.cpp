#include "app/log_file_name.hpp"

#include <QStringView>

#include "base/path_text.hpp"

namespace fenwyrd {

namespace {

QString folder_name(const QString& directory_text) {
  if (directory_text.isEmpty()) return QStringLiteral("untitled");
  // A trailing separator is dropped by the normalisation; a drive root has no name.
  const auto normalised = normalise_path(path_from_text(directory_text.toStdString()));
  return QString::fromStdString(path_display_text(normalised.filename()));
}

}  // namespace

QString default_log_file_name(const QString& directory_text, WallTime now) {
  QString name = folder_name(directory_text);
  for (const QChar forbidden : QStringView(u"\\/*?:\"<>|")) name.remove(forbidden);
  return QStringLiteral("log_%1_%2.txt").arg(name, QString::fromStdString(file_name_timestamp_text(now)));
}

}  // namespace fenwyrd
