#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextDocument>

#include "app/fenwyrd_app.hpp"
#include "app/log_file_name.hpp"
#include "base/time_text.hpp"

namespace fenwyrd {

namespace {

// The document's text as logged: blocks joined by line feeds, no character replaced.
QString logged_text(const QTextDocument& document) {
  QString text = document.toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

// Empty on success, otherwise "{system message}: {path}".
QString write_text_file(const QString& path, const QString& text) {
  QFile file(path);
  // Text mode: line feeds become the platform's line ends.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    return file.errorString() + QStringLiteral(": ") + path;
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size() || !file.flush())
    return file.errorString() + QStringLiteral(": ") + path;
  file.close();
  if (file.error() != QFileDevice::NoError) return file.errorString() + QStringLiteral(": ") + path;
  return QString();
}

}  // namespace

void FenwyrdApp::ask_and_save_log_file() {
  // The report can be saved only here, so its text goes once this is answered: a large
  // preview's review then holds the plan alone, not its text beside it.
  const std::string report = std::move(kept_report_);
  kept_report_.clear();
  if (!dialogs.ask_yes_no(root, QStringLiteral("儲存日誌"),
                          QStringLiteral("您是否要將本次的執行日誌儲存為檔案？")))
    return;
  // Every logged line with its line feed, then one more.
  const QString text = logged_text(*log_area->document()) + QLatin1Char('\n');
  const QString initial_name = default_log_file_name(target_directory(), WallClock::now());
  const SaveChoice choice = dialogs.choose_save_file(root, initial_name, !report.empty());
  // Qt's chooser answers with forward slashes on Windows as well.
  const QString path = QDir::toNativeSeparators(choice.path);
  if (path.isEmpty()) return;
  const QString failure = write_text_file(path, choice.report ? QString::fromStdString(report) : text);
  if (failure.isEmpty())
    dialogs.show_information(
        root, QStringLiteral("成功"),
        (choice.report ? QStringLiteral("報告已成功儲存至:\n") : QStringLiteral("日誌已成功儲存至:\n")) +
            path);
  else
    dialogs.show_error(root, QStringLiteral("錯誤"), QStringLiteral("儲存日誌失敗: ") + failure);
}

}  // namespace fenwyrd
