/*
 * Opens the app's real modal dialogs and works them from inside, since each call blocks until its
 * dialog is closed. A zero-length timer is queued before the call and fires in the dialog's own
 * event loop. Its handler finds the dialog as the active modal widget, copies what it shows and
 * then answers or closes it. Once the call has returned, the test compares the copied properties
 * and the returned answer with the expected ones.
 */
#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/dialogs.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {
namespace {

// A copy of what the box showed, as the box itself may be gone once the opening call returns. The
// starting values, such as NoIcon and a null parent, match no expected box, so a box that was not
// found fails the comparison.
struct ShownBox {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  QString title;
  QString text;
  QWidget* parent = nullptr;
  bool modal = false;
};

// Reads the box that the action opens, then answers it with a key or a button.
ShownBox answer_box(const std::function<void()>& open, const std::function<void(QMessageBox&)>& answer) {
  ShownBox shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    // Copied ahead of the answer, because the answer closes the box.
    shown = {box->icon(),
             box->standardButtons(),
             box->standardButton(box->defaultButton()),
             box->windowTitle(),
             box->text(),
             box->parentWidget(),
             box->isModal()};
    answer(*box);
  });
  open();
  return shown;
}

// Escape presses the button that Qt picks by role: No beside Yes, Cancel beside Retry. The answer
// is the same as for closing the box.
void press_escape(QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }
// Return presses the default button, so the result depends on which button the box made the
// default.
void press_enter(QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }

TEST(StandardDialogs, FourKindsOfBoxModalToTheWindowWithTheFirstButtonAsDefault) {
  QMainWindow root;
  root.show();
  const Dialogs dialogs = standard_dialogs();
  const QString title = QStringLiteral("標題");
  const QString text = QStringLiteral("內容\n第二行");
  struct Case {
    const char* name;
    std::function<bool()> open;
    void (*answer)(QMessageBox&);
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button;
    bool expected;
  };
  // With Yes as the default, Enter gives true and Escape false. With No as the default both give
  // false, so agreeing there takes a deliberate press of Yes.
  const Case cases[] = {
      {"error",
       [&] {
         dialogs.show_error(&root, title, text);
         // A notice has no yes or no to give; true stands for the call having returned.
         return true;
       },
       press_enter, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, true},
      {"information",
       [&] {
         dialogs.show_information(&root, title, text);
         return true;
       },
       press_enter, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, true},
      {"yes/no, Enter", [&] { return dialogs.ask_yes_no(&root, title, text); }, press_enter,
       QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, true},
      {"yes/no, closed", [&] { return dialogs.ask_yes_no(&root, title, text); }, press_escape,
       QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, false},
      {"yes/no with No first, Enter", [&] { return dialogs.ask_yes_no_default_no(&root, title, text); },
       press_enter, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false},
      {"yes/no with No first, closed", [&] { return dialogs.ask_yes_no_default_no(&root, title, text); },
       press_escape, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false},
      {"retry/cancel, Enter", [&] { return dialogs.ask_retry_cancel(&root, title, text); }, press_enter,
       QMessageBox::Warning, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, true},
      {"retry/cancel, closed", [&] { return dialogs.ask_retry_cancel(&root, title, text); }, press_escape,
       QMessageBox::Warning, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, false},
  };
  for (const Case& c : cases) {
    // Begins as the opposite of the expected answer, so a case passes by a value that was really
    // assigned.
    bool result = !c.expected;
    const ShownBox shown = answer_box([&] { result = c.open(); }, c.answer);
    EXPECT_EQ(shown.icon, c.icon) << c.name;
    EXPECT_EQ(shown.buttons, c.buttons) << c.name;
    EXPECT_EQ(shown.default_button, c.default_button) << c.name;
    EXPECT_EQ(shown.title, title) << c.name;
    EXPECT_EQ(shown.text, text) << c.name;
    EXPECT_EQ(shown.parent, &root) << c.name;
    EXPECT_TRUE(shown.modal) << c.name;
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(StandardDialogs, SaveChooserOffersTheNameBothFiltersAndConfirmsOverwriting) {
  QMainWindow root;
  root.show();
  // This and confirms_overwrite begin as the opposite of what is expected, so the checks fail if
  // the handler finds no chooser.
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QStringList filters;
  QString suffix;
  QStringList selected;
  bool confirms_overwrite = false;
  QTimer::singleShot(0, [&] {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (chooser == nullptr) return;
    mode = chooser->acceptMode();
    filters = chooser->nameFilters();
    suffix = chooser->defaultSuffix();
    selected = chooser->selectedFiles();
    // Qt words this option in the negative: it is set when an existing file is to be overwritten
    // without a question.
    confirms_overwrite = !chooser->testOption(QFileDialog::DontConfirmOverwrite);
    // Ends the blocking call, which then gives an empty path.
    chooser->reject();
  });
  const QString chosen =
      standard_dialogs().choose_save_file(&root, QStringLiteral("log_相片_20240102_030405.txt"), false).path;

  EXPECT_TRUE(chosen.isEmpty()) << "cancelled";
  EXPECT_EQ(mode, QFileDialog::AcceptSave);
  EXPECT_EQ(filters,
            (QStringList{QStringLiteral("Text Documents (*.txt)"), QStringLiteral("All Files (*.*)")}));
  EXPECT_EQ(suffix, QStringLiteral("txt"));
  ASSERT_EQ(selected.size(), 1);
  // A bare name was passed in, while selectedFiles gives absolute paths, so the end of the path is
  // compared.
  EXPECT_TRUE(selected[0].endsWith(QStringLiteral("/log_相片_20240102_030405.txt")))
      << selected[0].toStdString();
  EXPECT_TRUE(confirms_overwrite);
}

// After a run that kept a report, its filter comes second; choosing it names the file .json and
// says the report was chosen, and going back to the text filter names it .txt again.
TEST(StandardDialogs, SaveChooserOffersTheReportSecondAndItsFilterNamesTheFileJson) {
  // A new folder holds no file of the offered name, so accept() below has no overwrite question to
  // ask.
  TempFolder folder("chooser");
  QMainWindow root;
  root.show();
  QStringList filters;
  QStringList after_report, after_text;
  QTimer::singleShot(0, [&] {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (chooser == nullptr) return;
    filters = chooser->nameFilters();
    // Found by the object name that Qt's own file dialog gives to its filter box.
    auto* types = chooser->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    // Closes the chooser, since the call that opened it would otherwise go on waiting.
    if (types == nullptr) return chooser->reject();
    const auto choose = [&](int index) {
      // setCurrentIndex does not emit activated or textActivated, which Qt keeps for a choice made
      // by the user. Both are emitted by hand below, so that handlers tied to them run.
      types->setCurrentIndex(index);
      emit types->activated(index);
      emit types->textActivated(types->itemText(index));
    };
    // To the report, back to text and to the report again: the ending has to follow both ways, and
    // the last choice is the one accepted.
    choose(1);
    after_report = chooser->selectedFiles();
    choose(0);
    after_text = chooser->selectedFiles();
    choose(1);
    // accept() is protected in QFileDialog but public in QDialog. Being virtual, it still runs the
    // chooser's own version.
    static_cast<QDialog*>(chooser)->accept();  // as the Save button does
  });
  const QString initial =
      QString::fromStdU16String(folder.path().u16string()) + QStringLiteral("/log_相片_20240102_030405.txt");
  const SaveChoice choice = standard_dialogs().choose_save_file(&root, initial, true);

  EXPECT_EQ(filters, (QStringList{QStringLiteral("Text Documents (*.txt)"),
                                  QStringLiteral("JSON 報告 (*.json)"), QStringLiteral("All Files (*.*)")}));
  ASSERT_EQ(after_report.size(), 1);
  EXPECT_TRUE(after_report[0].endsWith(QStringLiteral("/log_相片_20240102_030405.json")))
      << after_report[0].toStdString();
  ASSERT_EQ(after_text.size(), 1);
  EXPECT_TRUE(after_text[0].endsWith(QStringLiteral("/log_相片_20240102_030405.txt")))
      << after_text[0].toStdString();
  EXPECT_TRUE(choice.report);
  EXPECT_TRUE(choice.path.endsWith(QStringLiteral("/log_相片_20240102_030405.json")))
      << choice.path.toStdString();
}

}  // namespace
}  // namespace fenwyrd::testing
