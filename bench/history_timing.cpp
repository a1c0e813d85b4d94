// Times loading and saving a history of many folders, as the end of every run does (load,
// record, save), with the file in a temporary folder.
//
//   history_timing [FOLDERS, default 100000] [RUNS, default 5]
//
// Prints the file's size and the median over the runs of one load, one save and one recorded
// run, in seconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "history/run_history.hpp"

namespace {

namespace fs = std::filesystem;

class UnattendedReporter : public fenwyrd::HistoryReporter {
 public:
  void log(const std::string&) override {}
  bool confirm_retry(const std::string&, const std::string& message) override {
    std::fprintf(stderr, "saving failed: %s\n", message.c_str());
    std::exit(1);
  }
};

// The text of a history of that many folders, as the program writes it.
std::string history_text(int folders) {
  std::string text = "{";
  for (int i = 0; i < folders; ++i) {
    text += "\n    \"/home/user/photos/" + std::to_string(i) +
            "\": {\n        \"start_time\": \"2026-01-02 03:04:05\",\n"
            "        \"end_time\": \"2026-01-02 03:14:05\",\n        \"duration\": \"0:10:00\"\n    }" +
            (i + 1 < folders ? "," : "");
  }
  return text + "\n}";
}

template <typename Action>
double seconds_of(Action&& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string folder_text = (fs::temp_directory_path() / "fenwyrd-history-timing-XXXXXX").string();
  if (::mkdtemp(folder_text.data()) == nullptr) return 1;
  const fs::path file = fs::path(folder_text) / ".fenwyrd_history.json";
  {
    std::ofstream out(file, std::ios::binary);
    out << history_text(folders);
  }
  UnattendedReporter reporter;
  std::vector<double> loads, saves, recorded;
  for (int run = 0; run < runs; ++run) {
    fenwyrd::History history;
    loads.push_back(seconds_of([&] { history = fenwyrd::load_history(file); }));
    if (history.size() != static_cast<std::size_t>(folders)) {
      std::fprintf(stderr, "loaded %zu folders of %d\n", history.size(), folders);
      return 1;
    }
    saves.push_back(seconds_of([&] { fenwyrd::save_history(history, reporter, file); }));
    recorded.push_back(seconds_of([&] {
      fenwyrd::record_run(fenwyrd::RunFolder("/home/user/photos/" + std::to_string(run)), {"a", "b", "c"},
                          reporter, file);
    }));
  }
  std::printf("folders %d, file %.1f MB, median of %d runs\n", folders,
              static_cast<double>(fs::file_size(file)) / 1e6, runs);
  std::printf("load          %.3f s\nsave          %.3f s\nrecorded run  %.3f s\n", median(loads),
              median(saves), median(recorded));
  fs::remove_all(folder_text);
  return 0;
}
