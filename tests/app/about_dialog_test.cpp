/*
 * Checks the Help menu and the About dialog that its action opens. Triggering that action blocks
 * until the dialog is closed, so a zero timer started beforehand runs inside the dialog's event
 * loop, copies what is on screen into an AboutContent and presses the close button. The
 * expectations are then checked on that copy, after the dialog is gone.
 */
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "fenwyrd_version.hpp"
#include "tests/app/window_fixture.hpp"

namespace fenwyrd::testing {
namespace {

using AboutDialogTest = WindowTest;

// Holds copies, since the dialog's labels and buttons no longer exist when the test compares them;
// parent is a pointer, but it is only compared. The label lists share one order, that of
// findChildren, and the defaults are what remains when no modal dialog was found.
struct AboutContent {
  QString title;
  QSize size;
  bool fixed_size = false;
  bool application_modal = false;
  QWidget* parent = nullptr;
  QStringList texts;
  std::vector<int> point_sizes;
  std::vector<bool> bold;
  int description_width = 0;
  int description_lines = 0;
  bool description_left_aligned = false;
  QStringList buttons;
  bool close_at_right_below_description = false;
};

// Reads the open About dialog, then presses its close button the way a user would.
AboutContent read_and_close_about_dialog() {
  AboutContent content;
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  if (dialog == nullptr) return content;
  content.title = dialog->windowTitle();
  content.size = dialog->size();
  // A minimum and a maximum both equal to the current size leave nothing to resize.
  content.fixed_size = dialog->minimumSize() == dialog->size() && dialog->maximumSize() == dialog->size();
  content.application_modal = dialog->windowModality() == Qt::ApplicationModal;
  content.parent = dialog->parentWidget();
  const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
  for (const QLabel* label : labels) {
    content.texts << label->text();
    content.point_sizes.push_back(label->font().pointSize());
    content.bold.push_back(label->font().bold());
  }
  // The description is read only when there are exactly four labels; otherwise its fields keep
  // their defaults and the expectations on them fail.
  if (labels.size() == 4) {
    const QLabel* description = labels[3];
    content.description_width = description->width();
    // Integer division drops a partial line, so a height of 2.5 line spacings counts as 2.
    content.description_lines = description->height() / description->fontMetrics().lineSpacing();
    content.description_left_aligned =
        (description->alignment() & Qt::AlignLeft) != 0 && description->x() == labels[0]->x();
  }
  QPushButton* close_button = nullptr;
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    content.buttons << button->text();
    close_button = button;
  }
  if (close_button != nullptr) {
    // QRect::right() is left + width - 1, hence the extra 1: in a dialog 450 wide, a right margin
    // of 20 puts the button's last pixel column at 429.
    content.close_at_right_below_description =
        close_button->geometry().right() == dialog->width() - 20 - 1 && labels.size() == 4 &&
        close_button->geometry().top() > labels[3]->geometry().bottom();
    QTest::mouseClick(close_button, Qt::LeftButton);
  }
  return content;
}

TEST_F(AboutDialogTest, HelpMenuHoldsOneItemWithMnemonics) {
  const QList<QAction*> menus = root.menuBar()->actions();
  ASSERT_EQ(menus.size(), 2);  // the file menu first
  QMenu* help = menus[1]->menu();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->title(), QStringLiteral("說明(&H)")) << "shown as 說明(H), H the mnemonic at position 3";
  EXPECT_FALSE(help->isTearOffEnabled());
  ASSERT_EQ(help->actions().size(), 1);
  EXPECT_EQ(help->actions()[0]->text(), QStringLiteral("關於(&A)..."));
}

TEST_F(AboutDialogTest, ItemOpensModalDialogWithVersionAuthorAndWrappedDescriptionEachTime) {
  QAction* about = root.menuBar()->actions()[1]->menu()->actions()[0];
  for (int opening = 0; opening < 2; ++opening) {
    AboutContent content;
    QPointer<QDialog> opened;
    // Has to be queued before trigger(), which does not return while the dialog is open; queued
    // after it, nothing would press the button.
    QTimer::singleShot(0, [&] {
      opened = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      content = read_and_close_about_dialog();
    });
    about->trigger();  // returns once the dialog is closed

    // The QPointer turns null on deletion, so a dialog that was merely hidden would fail here.
    EXPECT_TRUE(opened.isNull()) << "destroyed before the caller goes on";
    EXPECT_EQ(content.title, QStringLiteral("關於 - v%1").arg(FENWYRD_VERSION));
    EXPECT_EQ(content.size, QSize(450, 260));
    EXPECT_TRUE(content.fixed_size);
    EXPECT_TRUE(content.application_modal);
    EXPECT_EQ(content.parent, &root);
    EXPECT_EQ(content.texts,
              (QStringList{QStringLiteral("版本: v%1").arg(FENWYRD_VERSION), QStringLiteral("作者: Kalvessa"),
                           QStringLiteral("功能簡介:"), app.APP_DESCRIPTION}));
    ASSERT_EQ(content.point_sizes.size(), 4u);
    EXPECT_EQ(content.point_sizes[0], 10);
    EXPECT_EQ(content.point_sizes[1], 10);
    EXPECT_EQ(content.point_sizes[2], 10);
    EXPECT_EQ(content.bold, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(content.description_width, 400);
    EXPECT_GE(content.description_lines, 2) << "the description wraps within 400 pixels";
    EXPECT_TRUE(content.description_left_aligned);
    EXPECT_EQ(content.buttons, QStringList{QStringLiteral("關閉")});
    EXPECT_TRUE(content.close_at_right_below_description);
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace fenwyrd::testing
