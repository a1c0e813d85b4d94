/*
 * Fills the window's menu bar, tying each entry to the method that opens its view.
 */
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "app/fenwyrd_app.hpp"

namespace fenwyrd {

// Each call appends, so a second one would show both menus twice.
void FenwyrdApp::create_menu() {
  QMenu* file_menu = root->menuBar()->addMenu(QStringLiteral("檔案(&F)"));
  file_menu->setTearOffEnabled(false);
  QAction* review = file_menu->addAction(QStringLiteral("檢視上次預覽(&R)..."));
  // Passing this as context ends the connection with the object, so the captured pointer is never
  // used afterwards.
  connect(review, &QAction::triggered, this, [this] { show_review_window(); });
  QAction* undo = file_menu->addAction(QStringLiteral("還原先前的執行(&U)..."));
  connect(undo, &QAction::triggered, this, [this] { show_undo_dialog(); });
  QMenu* help_menu = root->menuBar()->addMenu(QStringLiteral("說明(&H)"));
  help_menu->setTearOffEnabled(false);
  QAction* about = help_menu->addAction(QStringLiteral("關於(&A)..."));
  connect(about, &QAction::triggered, this, [this] { show_about_dialog(); });
}

}  // namespace fenwyrd
