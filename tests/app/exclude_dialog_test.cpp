/*
 * Drives the exclusion dialog and the window's Start as a user would, with keys, mnemonics and
 * clicks, and checks what reaches the choices, the summary line, the rule file and the files on
 * disk. The fixture builds a tree in which Photos and Backup hold the same pictures, so leaving
 * Backup out changes what a run links. Boxes and the folder chooser are answered by the window
 * fixture's script: a test sets the answers before the action, and clears the list of shown boxes
 * first so that it compares just that action's. Work that ends later is waited for with qWaitFor.
 * One table runs without a window and feeds the rule made for a chosen folder straight to
 * RuleLayer.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "app/exclude_dialog.hpp"
#include "base/line_ends.hpp"
#include "scan/walk/ignore_rules.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/support/link_count.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/this_system.hpp"

namespace fenwyrd::testing {
namespace {

namespace fs = std::filesystem;

// Kept as a whole box, kind, title and text, because tests compare the list of shown boxes for
// equality; an extra box fails as surely as a missing one.
const ShownDialog INVALID_FOLDER{"error", QStringLiteral("錯誤"), QStringLiteral("請選擇一個有效的資料夾！")};

QString text_of(const fs::path& path) { return QString::fromStdString(path.string()); }

// Each file's identity, link count, time and bytes, read without the engine.
std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, fs::file_time_type, std::string>> tree_state(
    const fs::path& root) {
  std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, fs::file_time_type, std::string>> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are skipped, so a changed folder time or a new empty folder does not count as a
    // difference. A file added, removed or renamed does, since the map is keyed by path.
    if (!entry.is_regular_file()) continue;
    const LinkStatus status = link_status(entry.path());
    // Identity and link count are needed beside the bytes: replacing a file by a link to an equal
    // one leaves its content as it was and shows only in these.
    state[entry.path().string()] = {status.file_id, status.link_count, fs::last_write_time(entry.path()),
                                    read_file(entry.path())};
  }
  return state;
}

// Gives each test a tree of its own with two pairs of equal files, one of each pair under Photos
// and the other under Backup. With Backup left out neither picture has a partner; with it read,
// both do.
class ExcludeDialogTest : public WindowTest {
 protected:
  ExcludeDialogTest() {
    tree.write("Photos/beach.jpg", seeded_content(3000, 1));
    tree.write("Backup/Photos/beach.jpg", seeded_content(3000, 1));
    tree.write("Backup/Photos/hill.jpg", seeded_content(4000, 2));
    tree.write("Photos/hill.jpg", seeded_content(4000, 2));
    directory = text_of(tree.path());
  }

  // Opens the dialog with the window's mnemonic, as a user would.
  ExcludeDialog* open_dialog() {
    // The mnemonic goes through the focused widget of the active window, so the main window must
    // be made active first, also after an earlier dialog has closed.
    QApplication::setActiveWindow(&root);
    press(Qt::Key_E, app.exclude_button);
    // The dialog is modal yet does not block the click that opens it, so it can be picked up here.
    // The result is null if no dialog opened, which callers must check before using it.
    auto* dialog = dynamic_cast<ExcludeDialog*>(QApplication::activeModalWidget());
    // The offscreen platform activates no window by itself.
    if (dialog != nullptr) QApplication::setActiveWindow(dialog);
    return dialog;
  }

  // A button's mnemonic clicks it once its press has been shown.
  static void press(Qt::Key key, QPushButton* button) {
    QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
    // The key press only starts the click; the button's handler runs when it comes up again.
    // Without this wait a caller would check the outcome before the handler had run.
    EXPECT_TRUE(QTest::qWaitFor([button] { return !button->isDown(); }, 60000))
        << button->text().toStdString();
  }

  // Typed line by line, each ended with Return.
  static void type_lines(QWidget* box, const QStringList& lines) {
    // Since Return follows every line, the cursor ends on a new empty line, and an empty string
    // types a blank line. Text typed afterwards continues on that last line.
    for (const QString& line : lines) {
      QTest::keyClicks(box, line);
      QTest::keyClick(box, Qt::Key_Return);
    }
  }

  // For keys that take effect at once, such as Tab or a label's mnemonic; unlike press it waits
  // for nothing. The dialog itself gets the key when no widget has the focus.
  static void key(QWidget* dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : dialog, key,
                    modifiers);
  }

  // Runs the window's Start with the warning answered Yes and the log not saved.
  void run_and_wait() {
    // Cleared so that the closing box of an earlier run in the same test cannot be taken for this
    // run's.
    script.shown.clear();
    script.answers = {true, false};
    QTest::mouseClick(app.run_button, Qt::LeftButton);
    // A failed assertion here leaves this helper alone; the calling test goes on to its own checks
    // and reports those too.
    ASSERT_TRUE(QTest::qWaitFor([this] { return script.shown_title(QStringLiteral("完成")); }, 120000));
  }

  TempFolder tree;
  // The tree's path as the window's entry takes it, also used to build expected box texts.
  QString directory;
};

TEST_F(ExcludeDialogTest, ComesAfterTheMethodInTheTabOrderAndWorksFromTheKeyboard) {
  EXPECT_EQ(app.exclude_button->text(), QStringLiteral("排除項目(&E)..."));
  EXPECT_TRUE(app.exclude_summary_label->text().isEmpty()) << "nothing in force, nothing said";
  QApplication::setActiveWindow(&root);
  app.preview_box->setFocus();
  std::vector<QWidget*> tab_order;
  for (int step = 0; step < 3; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    tab_order.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(tab_order, (std::vector<QWidget*>{app.link_method_button, app.exclude_button, app.run_button}));

  // Set before a folder is added, because the chosen folder is judged against this entry and
  // turned into a rule relative to it.
  app.set_target_directory(directory);
  ExcludeDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("排除項目"));
  EXPECT_FALSE(dialog->remove_button->isEnabled());

  // 新增 through the chooser: folders inside become anchored rules, one outside is refused. The
  // rule comes from the chosen text alone, so a name Windows cannot hold need not exist.
  TempFolder elsewhere("elsewhere");
  // The rows run in order on one dialog, so each list_after includes the rules of the rows before.
  // Wildcards are put in brackets to stand for themselves: a*b[1] becomes a[*]b[[]1]. "Backup/."
  // comes out as /Backup/ again and is not listed twice. The empty text is a chooser that was
  // cancelled: no rule and no error.
  const struct {
    QString chosen;
    QStringList list_after;
    std::vector<ShownDialog> shown;
  } additions[] = {
      {text_of(tree.path() / "Backup"), {QStringLiteral("/Backup/")}, {{"choose_folder", {}, {}}}},
      {text_of(tree.path() / "a*b[1]" / "x?"),
       {QStringLiteral("/Backup/"), QStringLiteral("/a[*]b[[]1]/x[?]/")},
       {{"choose_folder", {}, {}}}},
      {text_of(tree.path() / "Backup" / "."),
       {QStringLiteral("/Backup/"), QStringLiteral("/a[*]b[[]1]/x[?]/")},
       {{"choose_folder", {}, {}}}},
      {text_of(elsewhere.path()),
       {QStringLiteral("/Backup/"), QStringLiteral("/a[*]b[[]1]/x[?]/")},
       {{"choose_folder", {}, {}},
        {"error", QStringLiteral("錯誤"),
         QStringLiteral("只能排除要掃描的資料夾【%1】之中的資料夾。").arg(directory)}}},
      {QString(),
       {QStringLiteral("/Backup/"), QStringLiteral("/a[*]b[[]1]/x[?]/")},
       {{"choose_folder", {}, {}}}},
  };
  for (const auto& addition : additions) {
    script.shown.clear();
    script.chosen_folder = addition.chosen;
    press(Qt::Key_A, dialog->add_button);
    QStringList list;
    for (int row = 0; row < dialog->folder_list->count(); ++row)
      list << dialog->folder_list->item(row)->text();
    EXPECT_EQ(list, addition.list_after) << addition.chosen.toStdString();
    EXPECT_EQ(script.shown, addition.shown) << addition.chosen.toStdString();
  }

  // Every field in turn, top to bottom, then the buttons.
  key(dialog, Qt::Key_F, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), dialog->folder_list);
  std::vector<QWidget*> dialog_order;
  // Tab has to leave the rules box instead of typing a tab there. The remove button is part of the
  // order because it is enabled by now; Tab skips disabled widgets.
  for (int step = 0; step < 8; ++step) {
    key(dialog, Qt::Key_Tab);
    dialog_order.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(dialog_order,
            (std::vector<QWidget*>{dialog->add_button, dialog->remove_button, dialog->rules_box,
                                   dialog->min_size_box, dialog->max_size_box, dialog->save_button,
                                   dialog->ok_button, dialog->cancel_button}));

  // The second folder removed; rules typed; the sizes through their labels' mnemonics.
  key(dialog, Qt::Key_F, Qt::AltModifier);
  // End makes the last row current, so the wildcard rule is the one removed and /Backup/ stays for
  // the checks below.
  key(dialog, Qt::Key_End);
  press(Qt::Key_R, dialog->remove_button);
  EXPECT_EQ(dialog->folder_list->count(), 1);
  key(dialog, Qt::Key_U, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), dialog->rules_box);
  type_lines(dialog->rules_box, {QStringLiteral("*.tmp"), QStringLiteral("# note"), QString()});
  QTest::keyClicks(dialog->rules_box, QStringLiteral("@eaDir/"));
  key(dialog, Qt::Key_K, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), dialog->min_size_box);
  QTest::keyClicks(dialog->min_size_box, QStringLiteral("100"));
  key(dialog, Qt::Key_B, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), dialog->max_size_box);
  QTest::keyClicks(dialog->max_size_box, QStringLiteral("500"));
  key(dialog, Qt::Key_Return);  // OK, the default button

  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(app.exclude_choices.folder_rules, QStringList{QStringLiteral("/Backup/")});
  EXPECT_EQ(app.exclude_choices.rules_text, QStringLiteral("*.tmp\n# note\n\n@eaDir/"));
  EXPECT_EQ(app.exclude_choices.min_size_kb, 100u);
  EXPECT_EQ(app.exclude_choices.max_size_kb, 500u);
  // The rules counted are *.tmp and @eaDir/. The comment and the blank line stay in the kept text
  // but do not count, and the folder's rule is counted apart.
  EXPECT_EQ(app.exclude_summary_label->text(),
            QStringLiteral("排除: 1 個資料夾、2 條規則、最小 100 KB、最大 500 KB"));
  const ExcludeOptions options = exclude_options_of(app.exclude_choices);
  ASSERT_EQ(options.typed_rules.size(), 1u);
  EXPECT_EQ(options.typed_rules[0].origin, "window");
  // Folder rules come first and typed lines after them in one layer. The order matters: the last
  // matching rule of a layer decides, so a typed line wins over a folder's rule.
  EXPECT_EQ(options.typed_rules[0].lines, (std::vector<std::string>{"/Backup/", "*.tmp", "@eaDir/"}));
  // The boxes hold KB of 1024 bytes, so 100 becomes 102400.
  EXPECT_EQ(options.min_size, 100u * 1024);
  EXPECT_EQ(options.max_size, 500u * 1024);

  // Opened again it holds what was kept; 取消 (Escape) keeps it as it was.
  dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->choices().folder_rules, app.exclude_choices.folder_rules);
  EXPECT_EQ(dialog->min_size_box->value(), 100);
  key(dialog, Qt::Key_F, Qt::AltModifier);
  press(Qt::Key_R, dialog->remove_button);
  key(dialog, Qt::Key_K, Qt::AltModifier);
  // The typed 0 must replace the old value: the mnemonic selects the box's text, or this would
  // read 1000.
  QTest::keyClicks(dialog->min_size_box, QStringLiteral("0"));
  // choices() reads the boxes as they stand, so the edit shows here although nothing has been
  // confirmed; after Escape the window's own choices must still hold 100.
  EXPECT_EQ(dialog->choices().min_size_kb, 0u);
  key(dialog, Qt::Key_Escape);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(app.exclude_choices.folder_rules, QStringList{QStringLiteral("/Backup/")});
  EXPECT_EQ(app.exclude_choices.min_size_kb, 100u);

  // Emptied and confirmed, nothing is in force and the line says nothing.
  dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->folder_list->clear();
  dialog->rules_box->setPlainText(QStringLiteral("# only a comment\n\n"));
  dialog->min_size_box->setValue(0);
  dialog->max_size_box->setValue(0);
  QTest::mouseClick(dialog->ok_button, Qt::LeftButton);
  EXPECT_TRUE(app.exclude_summary_label->text().isEmpty());
  const ExcludeOptions none = exclude_options_of(app.exclude_choices);
  // Text without a single rule gives no layer at all, not an empty one, and a size of 0 means no
  // limit, not a limit of zero bytes.
  EXPECT_TRUE(none.typed_rules.empty());
  EXPECT_FALSE(none.min_size);
  EXPECT_FALSE(none.max_size);
}

// The rule added for a chosen folder leaves out that folder, as the engine reads it, and no
// folder whose name its wildcards would have matched.
TEST(FolderRule, LeavesOutTheChosenFolderAloneAndNothingOutsideTheRunsFolder) {
  // One chosen folder against one run folder. The paths are plain text, and relative is what the
  // layer is asked about, so none of them has to exist.
  struct Case {
    const char* run;
    const char* chosen;
    const char* relative;  // nullptr: refused
    std::vector<const char*> not_matched;
  };
  // Paths are tidied before they are compared: x/../y gives y, and home/.. climbs out and is
  // refused. The comparison goes by whole names, so /data/homework is not below /data/home.
  // Photos/Backup checks that the rule holds at the top alone, and #x !y that neither sign keeps
  // its special meaning behind the leading slash.
  std::vector<Case> cases = {
      {"/data/home", "/data/home/Backup", "Backup", {"backup2", "Photos/Backup"}},
      {"/data/home/", "/data/home//a/./b/", "a/b", {"a", "b", "c/a/b"}},
      {"/data/home", "/data/home/x/../y", "y", {"x"}},
      {"/data/home", "/data/home/a*b", "a*b", {"axb", "ab"}},
      {"/data/home", "/data/home/[ab]", "[ab]", {"a", "b"}},
      {"/data/home", "/data/home/q?", "q?", {"qx"}},
      {"/data/home", "/data/home/#x !y", "#x !y", {}},
      {"/data/home", "/data/home", nullptr, {}},
      {"/data/home", "/data/homework", nullptr, {}},
      {"/data/home", "/data", nullptr, {}},
      {"/data/home", "/data/home/..", nullptr, {}},
      {"", "/data/home", nullptr, {}},
  };
  // On Windows both slashes separate names and the case of the run's folder does not matter, but
  // another drive is outside. Elsewhere a backslash is part of a name and must match as itself,
  // and a name with a line feed is refused because a rule is one line.
  if (running_on_windows())
    cases.insert(cases.end(), {
                                  {"C:\\Users\\me", "C:/Users/me/Backup", "Backup", {}},
                                  {"C:\\Users\\ME", "c:/users/me/Backup", "Backup", {}},
                                  {"C:\\", "C:/Backup", "Backup", {}},
                                  {"C:\\Users\\me", "D:/Users/me/Backup", nullptr, {}},
                              });
  else
    cases.insert(cases.end(),
                 {
                     {"/data/home", "/data/home/back\\slash", "back\\slash", {"back/slash", "backslash"}},
                     {"/data/home", "/data/home/line\nfeed", nullptr, {}},
                 });
  for (const auto& c : cases) {
    const std::optional<QString> rule = folder_rule(QString::fromUtf8(c.run), QString::fromUtf8(c.chosen));
    const std::string name = std::string(c.run) + " | " + c.chosen;
    if (c.relative == nullptr) {
      // The streamed text is evaluated only when the expectation fails, which is when the rule
      // holds a value, so it is not dereferenced while empty.
      EXPECT_FALSE(rule) << name << " gave " << rule->toStdString();
      continue;
    }
    ASSERT_TRUE(rule) << name;
    // The leading slash ties the rule to the run's folder; the closing one limits it to folders,
    // which is why a file of the same name gets no_rule below.
    EXPECT_TRUE(rule->startsWith(QLatin1Char('/')) && rule->endsWith(QLatin1Char('/'))) << name;
    // The empty base is the run's folder itself, and the rule is compiled as a typed one, as rules
    // from the window are.
    const RuleLayer layer("", {rule->toStdString()}, true);
    EXPECT_EQ(layer.verdict(c.relative, true), RuleVerdict::left_out) << name << ": " << rule->toStdString();
    EXPECT_EQ(layer.verdict(c.relative, false), RuleVerdict::no_rule) << name << ": a file of the name stays";
    for (const char* other : c.not_matched)
      EXPECT_EQ(layer.verdict(other, true), RuleVerdict::no_rule) << name << ": " << other;
  }
}

TEST_F(ExcludeDialogTest, TheLineCountsTheFoldersOwnRuleFileOnceTheEntryNamesIt) {
  // Four lines but two rules: the comment and the blank line are not counted.
  tree.write(".fenwyrdignore", "# kept apart\n*.tmp\n\nBackup/\n");
  TempFolder other("other");
  app.exclude_choices.min_size_kb = 100;
  const struct {
    QString entry;
    QString line;
  } steps[] = {
      {directory, QStringLiteral("排除: 2 條規則、最小 100 KB")},
      {text_of(other.path()), QStringLiteral("排除: 最小 100 KB")},
      {directory + QLatin1Char('/'), QStringLiteral("排除: 2 條規則、最小 100 KB")},
      {QString(), QStringLiteral("排除: 最小 100 KB")},
  };
  // Each entry replaces the one before, so a count left over from the last folder would show in
  // the next step. The line is waited for, as it need not be up to date when the entry has been
  // set.
  for (const auto& step : steps) {
    app.set_target_directory(step.entry);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.exclude_summary_label->text() == step.line; }, 60000))
        << step.entry.toStdString() << ": " << app.exclude_summary_label->text().toStdString();
  }
}

// Saved, the folders' rules and the typed lines are the folder's own rule file: a later run with
// nothing set in the dialog reads it and leaves the backup as it was.
TEST_F(ExcludeDialogTest, SavedRulesAreTheFoldersRuleFileAndTheNextRunReadsThem) {
  const fs::path rule_file = tree.path() / ".fenwyrdignore";
  const auto wait_for_box = [this](std::size_t count) {
    return QTest::qWaitFor([&] { return script.shown.size() >= count; }, 60000);
  };
  // The dialog opens even though the entry names no folder; saving is what gets refused, and it
  // must not create the folder either.
  app.set_target_directory(text_of(tree.path() / "no such folder"));
  ExcludeDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  // The rule is made relative, as /Backup/, so it still fits once the entry is changed to the real
  // tree below.
  script.chosen_folder = text_of(tree.path() / "no such folder" / "Backup");
  press(Qt::Key_A, dialog->add_button);
  type_lines(dialog->rules_box, {QStringLiteral("# temporary"), QStringLiteral("*.tmp"), QString()});
  script.shown.clear();
  press(Qt::Key_I, dialog->save_button);
  ASSERT_TRUE(wait_for_box(1));
  EXPECT_EQ(script.shown, std::vector<ShownDialog>{INVALID_FOLDER});
  EXPECT_FALSE(fs::exists(tree.path() / "no such folder"));

  // The entry may change while the dialog is open: the file goes to the folder it names then,
  // unless a folder holds the file's name.
  app.set_target_directory(directory);
  const QString shown_file = text_of(rule_file);
  // A folder under the rule file's name must be reported and left alone; that it is still empty
  // afterwards shows that nothing was written into it.
  fs::create_directory(rule_file);
  script.shown.clear();
  press(Qt::Key_I, dialog->save_button);
  ASSERT_TRUE(wait_for_box(1));
  EXPECT_EQ(
      script.shown,
      (std::vector<ShownDialog>{{"error", QStringLiteral("錯誤"),
                                 QStringLiteral("儲存排除規則失敗: %1 不是一般檔案。").arg(shown_file)}}));
  EXPECT_TRUE(fs::is_empty(rule_file));
  fs::remove(rule_file);
  script.shown.clear();
  press(Qt::Key_I, dialog->save_button);
  ASSERT_TRUE(wait_for_box(1));
  EXPECT_EQ(script.shown,
            (std::vector<ShownDialog>{{"information", QStringLiteral("成功"),
                                       QStringLiteral("排除規則已成功儲存至:\n") + shown_file}}));
  // The folder's rule comes first, then the typed text with its comment kept, but without the
  // blank line typed at the end.
  const std::string saved = with_line_ends("/Backup/\n# temporary\n*.tmp\n");
  EXPECT_EQ(read_file(rule_file), saved);
  EXPECT_TRUE(dialog->save_button->isEnabled());

  // There is one now: asked first; No leaves it, Yes replaces it.
  const QString question = shown_file + QStringLiteral(" 已存在。\n要以目前的排除規則取代它嗎？");
  dialog->rules_box->setPlainText(QStringLiteral("*.bak"));
  // No shows the question alone, so one box is awaited; Yes shows a second one after the
  // replacing. The order matters, since the No round needs the first file still in place.
  for (const bool answer : {false, true}) {
    script.shown.clear();
    script.answers = {answer};
    press(Qt::Key_I, dialog->save_button);
    ASSERT_TRUE(wait_for_box(answer ? 2 : 1));
    // The button is enabled again when the saving is over; reading the file sooner could find the
    // old text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->save_button->isEnabled(); }, 60000));
    EXPECT_EQ(script.shown[0], (ShownDialog{"yes_no", QStringLiteral("排除項目"), question}));
    EXPECT_EQ(read_file(rule_file), answer ? with_line_ends("/Backup/\n*.bak\n") : saved);
  }
  key(dialog, Qt::Key_Escape);
  EXPECT_TRUE(app.exclude_choices.folder_rules.isEmpty()) << "saving is not confirming";
  // Both rules now come from the saved file, where /Backup/ is a rule like *.bak, so the line
  // names no folder count.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return app.exclude_summary_label->text() == QStringLiteral("排除: 2 條規則"); }, 60000))
      << app.exclude_summary_label->text().toStdString();

  // Taken after the last save and just before the run, so that any difference is the run's doing.
  const auto backup_before = tree_state(tree.path() / "Backup");
  run_and_wait();
  EXPECT_EQ(tree_state(tree.path() / "Backup"), backup_before);
  // A folder left out counts as one; the files inside are not counted, as the walk does not enter
  // it.
  EXPECT_TRUE(log_text().contains(QStringLiteral("已依排除規則略過 0 個檔案、1 個資料夾。")))
      << log_text().toStdString();
  EXPECT_EQ(link_count(tree.path() / "Photos" / "beach.jpg"), 1u) << "its copy was left out";

  // The rule file gone, the same run links the backup to the originals.
  fs::remove(rule_file);
  // The closing slash changes the entry's text while it still names the same folder.
  app.set_target_directory(directory + QLatin1Char('/'));
  run_and_wait();
  EXPECT_TRUE(
      fs::equivalent(tree.path() / "Photos" / "beach.jpg", tree.path() / "Backup" / "Photos" / "beach.jpg"));
}

// The folder left out in the dialog is never touched: every file under it keeps its identity,
// its link count, its time and its bytes, while the rest is linked.
TEST_F(ExcludeDialogTest, ARunFromTheWindowLeavesTheFolderLeftOutAsItWas) {
  // Gives hill.jpg a partner inside Photos, so the run has something to link; otherwise an
  // untouched Backup would also be seen after a run that did nothing. The small pair is split
  // between the top and Backup, so small.jpg must stay alone.
  tree.write("Photos/copy of hill.jpg", seeded_content(4000, 2));
  tree.write("Backup/small.jpg", seeded_content(10, 3));
  tree.write("small.jpg", seeded_content(10, 3));
  app.set_target_directory(directory);
  ExcludeDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  script.chosen_folder = text_of(tree.path() / "Backup");
  press(Qt::Key_A, dialog->add_button);
  QTest::mouseClick(dialog->ok_button, Qt::LeftButton);
  const auto backup_before = tree_state(tree.path() / "Backup");

  run_and_wait();

  EXPECT_EQ(tree_state(tree.path() / "Backup"), backup_before);
  EXPECT_TRUE(
      fs::equivalent(tree.path() / "Photos" / "hill.jpg", tree.path() / "Photos" / "copy of hill.jpg"));
  EXPECT_EQ(link_count(tree.path() / "small.jpg"), 1u);
  EXPECT_TRUE(log_text().contains(QStringLiteral("已依排除規則略過 0 個檔案、1 個資料夾。")))
      << log_text().toStdString();
}

// Refused before anything is read: the box names what is wrong, and the tree, the history and
// the log stay as they were.
TEST_F(ExcludeDialogTest, BadInputShowsAnErrorAndChangesAndRecordsNothing) {
  const fs::path rule_file = tree.path() / ".fenwyrdignore";
  enum class RuleFile { none, folder, not_utf8 };
  // Sizes are given in KB and reported in bytes: 500 * 1024 = 512000 and 100 * 1024 = 102400.
  // Zeros set no limit, so the other two rows fail on the rule file alone.
  const struct {
    const char* name;
    std::uint64_t min_kb;
    std::uint64_t max_kb;
    RuleFile rule_file;
    QString text;
  } cases[] = {
      {"a minimum above the maximum", 500, 100, RuleFile::none,
       QStringLiteral("最小檔案大小 (512000 位元組) 大於最大檔案大小 (102400 位元組)。")},
      {"a rule file that is a folder", 0, 0, RuleFile::folder,
       QStringLiteral("排除規則檔是資料夾: ") + text_of(rule_file)},
      {"a rule file that is not UTF-8", 0, 0, RuleFile::not_utf8,
       QStringLiteral("排除規則檔的第 2 行不是有效的 UTF-8 文字: ") + text_of(rule_file)},
  };
  // A line that must survive: a refused start that cleared the log or wrote to it would change the
  // text compared below.
  app.log("an earlier run's line");
  apply_posted();
  const QString earlier_log = log_text();
  app.set_target_directory(directory);
  for (const auto& c : cases) {
    // Clears away the folder or file that the previous case put there, whichever it was.
    fs::remove_all(rule_file);
    if (c.rule_file == RuleFile::folder) fs::create_directory(rule_file);
    if (c.rule_file == RuleFile::not_utf8) tree.write(".fenwyrdignore", "*.tmp\nBack\xff/\n");
    app.exclude_choices.min_size_kb = c.min_kb;
    app.exclude_choices.max_size_kb = c.max_kb;
    // Taken after the case's rule file is in place, so a file among them is compared as well.
    const auto before = tree_state(tree.path());
    std::error_code ignored;
    // Removed first, so that finding a history file afterwards can only mean that this start wrote
    // one.
    fs::remove(HISTORY_FILE(), ignored);
    script.shown.clear();

    QTest::mouseClick(app.run_button, Qt::LeftButton);
    apply_posted();

    // Exactly one box, with no wait: the refusal comes before the run's warning, which would
    // appear here as a further box.
    EXPECT_EQ(script.shown, (std::vector<ShownDialog>{{"error", QStringLiteral("錯誤"), c.text}})) << c.name;
    EXPECT_FALSE(app.run_active()) << c.name;
    EXPECT_TRUE(app.run_button->isEnabled()) << c.name;
    EXPECT_EQ(log_text(), earlier_log) << c.name;
    EXPECT_EQ(tree_state(tree.path()), before) << c.name;
    EXPECT_FALSE(fs::exists(HISTORY_FILE())) << c.name;
  }
}

}  // namespace
}  // namespace fenwyrd::testing
