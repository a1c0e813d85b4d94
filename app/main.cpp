/*
 * Starts the Qt application, fills the folder field from the command line and runs the event loop,
 * whose status goes through leave_after_event_loop to become the exit code.
 */
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QTranslator>

#include "app/fenwyrd_app.hpp"
#include "app/program_end.hpp"
#include "app/start_folder.hpp"
#include "app/window_icon.hpp"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("fenwyrd"));
  QGuiApplication::setDesktopFileName(QStringLiteral("fenwyrd"));
  QApplication::setWindowIcon(fenwyrd::window_icon());
  // The standard boxes' buttons in the user's language, where Qt's translations are installed.
  QTranslator qt_texts;
  if (qt_texts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qt_texts);

  // Declared before the app object, so it is destroyed after it, as that object's destructor
  // requires.
  QMainWindow root;
  fenwyrd::FenwyrdApp app(&root);
  app.set_target_directory(fenwyrd::folder_argument(QApplication::arguments()));
  root.show();
  const int status = QApplication::exec();
  return fenwyrd::leave_after_event_loop(app, status);
}
