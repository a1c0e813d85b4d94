// Draws the windows as the README shows them: the main window after a run over one generated
// tree, the review window over the plan of a preview of another, and, when a folder on a slowed
// disk is given, the main window in the middle of step 3 showing its time left. Run by
// tools/screenshots.sh on an X server of its own, with a home folder of its own.
//   window_screenshots WORK_FOLDER MAIN_PNG REVIEW_PNG [SLOW_FOLDER TIME_LEFT_PNG]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include "app/fenwyrd_app.hpp"
#include "app/review/review_window.hpp"

namespace {

namespace fs = std::filesystem;

// A photo of a sky and hills in colours of its own, as a camera writes one.
void write_picture(const fs::path& file, unsigned seed) {
  std::mt19937 random(seed);
  QImage image(1600, 1200, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 1200);
  sky.setColorAt(0, QColor::fromHsv(static_cast<int>(random() % 360), 120, 230));
  sky.setColorAt(1, QColor::fromHsv(static_cast<int>(random() % 360), 80, 255));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  for (int hill = 0; hill < 4; ++hill) {
    painter.setBrush(QColor::fromHsv(static_cast<int>(80 + random() % 80), 150, 90 + hill * 35));
    const int top = 600 + hill * 120 + static_cast<int>(random() % 80);
    painter.drawEllipse(QPoint(static_cast<int>(random() % 1600), top + 500), 900, 500);
  }
  painter.end();
  fs::create_directories(file.parent_path());
  image.save(QString::fromStdString(file.string()), "JPEG", 90);
}

void write_bytes(const fs::path& file, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

void copy_file_to(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Fixed times, so that the pictures change only where the windows do.
void set_times(const fs::path& folder) {
  using namespace std::chrono;
  const auto summer =
      file_clock::from_sys(time_point_cast<nanoseconds>(sys_days{July / 14 / 2024} + hours(9) + minutes(41)));
  int day = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    fs::last_write_time(entry.path(), summer + hours(24 * (day % 9)) + minutes(7 * day));
    ++day;
  }
}

// Pictures with copies in a backup and an export folder, documents sent twice, and files
// without a copy.
void write_tree(const fs::path& folder, unsigned seed) {
  const char* places[] = {"海邊", "山上", "老街", "夜市", "湖畔", "花園"};
  for (unsigned i = 0; i < 6; ++i) {
    const fs::path photo =
        folder / "相片" / "2024" / (std::string(places[i]) + "_" + std::to_string(i + 1) + ".jpg");
    write_picture(photo, seed + i);
    copy_file_to(photo, folder / "備份" / "2024" / photo.filename());
    if (i % 2 == 0) copy_file_to(photo, folder / "匯出" / ("IMG_10" + std::to_string(i) + ".jpg"));
    write_picture(folder / "相片" / "2025" / (std::string(places[i]) + ".jpg"), seed + 100 + i);
  }
  for (unsigned i = 0; i < 3; ++i) {
    const fs::path report = folder / "文件" / ("報告_" + std::to_string(2022 + i) + ".pdf");
    write_bytes(report, 300'000 + i * 120'000, seed + 200 + i);
    copy_file_to(report, folder / "下載" / report.filename());
    write_bytes(folder / "文件" / ("簡報_" + std::to_string(i) + ".pptx"), 500'000, seed + 300 + i);
  }
  write_bytes(folder / "音樂" / "錄音.mp3", 2'000'000, seed + 400);
  copy_file_to(folder / "音樂" / "錄音.mp3", folder / "下載" / "錄音 (1).mp3");
  set_times(folder);
}

// Runs the event loop until done holds, or fails after a minute.
bool wait_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60'000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// Lets what the window posted after a change settle and paint.
void settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget& widget, const char* file) {
  if (widget.grab().save(QString::fromLocal8Bit(file), "PNG")) return true;
  std::fprintf(stderr, "window_screenshots: cannot write %s\n", file);
  return false;
}

// Presses Start over folder and waits for the completion box, which the run's boxes end with.
bool run_over(fenwyrd::FenwyrdApp& app, const char* folder, bool& completed) {
  completed = false;
  app.set_target_directory(QString::fromUtf8(folder));
  app.run_button->click();
  return wait_until([&] { return completed && !app.run_active(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr,
                 "usage: window_screenshots WORK_FOLDER MAIN_PNG REVIEW_PNG [SLOW_FOLDER TIME_LEFT_PNG]\n");
    return 2;
  }
  QApplication application(argc, argv);
  const fs::path work = fs::absolute(argv[1]);
  const std::string run_folder = (work / "家庭相簿").string(),
                    preview_folder = (work / "共用資料夾").string();
  write_tree(run_folder, 1);
  write_tree(preview_folder, 2);
  QMainWindow root;
  fenwyrd::FenwyrdApp app(&root);
  // Yes to the warning and to stopping, No to saving the log; the completion box ends each run.
  bool completed = false;
  app.dialogs.ask_yes_no = [](QWidget*, const QString& title, const QString&) {
    return title == QStringLiteral("警告");
  };
  app.dialogs.ask_yes_no_default_no = [](QWidget*, const QString& title, const QString&) {
    return title == QStringLiteral("停止執行");
  };
  app.dialogs.show_information = [&](QWidget*, const QString&, const QString&) { completed = true; };
  app.dialogs.show_error = [](QWidget*, const QString& title, const QString& text) {
    std::fprintf(stderr, "window_screenshots: %s: %s\n", title.toUtf8().constData(),
                 text.toUtf8().constData());
  };
  app.dialogs.ask_retry_cancel = [](QWidget*, const QString&, const QString&) { return false; };
  root.resize(960, 760);
  root.show();
  settle(300);

  app.show_duplicate_details_box->setChecked(true);
  if (!run_over(app, run_folder.c_str(), completed)) {
    std::fprintf(stderr, "window_screenshots: the run did not end\n");
    return 1;
  }
  settle(300);
  if (!save(root, argv[2])) return 1;

  app.preview_box->setChecked(true);
  if (!run_over(app, preview_folder.c_str(), completed)) {
    std::fprintf(stderr, "window_screenshots: the preview did not end\n");
    return 1;
  }
  // The review opens once the preview's boxes are closed; else as 檔案 > 檢視上次預覽 opens it.
  settle(300);
  auto* review = root.findChild<fenwyrd::ReviewWindow*>();
  if (review == nullptr || !review->isVisible()) {
    app.show_review_window();
    review = root.findChild<fenwyrd::ReviewWindow*>();
  }
  if (review == nullptr) {
    std::fprintf(stderr, "window_screenshots: no review window\n");
    return 1;
  }
  review->resize(1200, 720);
  QTreeView* tree = review->tree;
  // The first group of pictures open, its first duplicate current: the pane shows the picture.
  QAbstractItemModel& groups = *tree->model();
  QModelIndex shown = groups.index(0, 0);
  for (int row = 0; row < groups.rowCount(); ++row) {
    const QModelIndex group = groups.index(row, 0);
    if (groups.index(0, 0, group).data().toString().endsWith(QStringLiteral(".jpg"))) {
      shown = group;
      break;
    }
  }
  tree->expand(shown);
  tree->setCurrentIndex(groups.index(1, 0, shown));
  tree->setFocus();
  settle(100);
  for (int column = 1; column < tree->model()->columnCount(); ++column) tree->resizeColumnToContents(column);
  // The thumbnail is read off the UI thread.
  settle(1500);
  if (!save(*review, argv[3])) return 1;
  if (argc == 4) return 0;

  // A preview of the slowed folder, drawn once step 3 has read long enough to tell its time left,
  // then stopped.
  review->close();
  completed = false;
  app.set_target_directory(QString::fromUtf8(argv[4]));
  app.run_button->click();
  if (!wait_until([&] { return app.progress->format().startsWith(QStringLiteral("剩餘約")); })) {
    std::fprintf(stderr, "window_screenshots: no time left was shown\n");
    return 1;
  }
  settle(600);
  if (!save(root, argv[5])) return 1;
  app.stop_button->click();
  return wait_until([&] { return completed && !app.run_active(); }) ? 0 : 1;
}
