// Any bytes as the history file: loading never fails, and what was loaded comes back
// unchanged through a save and a second load.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "history/history_text_parser.hpp"
#include "history/run_history.hpp"

namespace {

namespace fs = std::filesystem;

// Questions are never expected: the history file's folder is always writable here.
class UnattendedReporter : public fenwyrd::HistoryReporter {
 public:
  void log(const std::string&) override {}
  bool confirm_retry(const std::string&, const std::string& message) override {
    std::fprintf(stderr, "unexpected retry question: %s\n", message.c_str());
    std::abort();
  }
};

// The history file in a folder of its own, removed when the fuzzer ends.
class HistoryFolder {
 public:
  HistoryFolder() {
    std::string folder = (fs::temp_directory_path() / "fenwyrd-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    folder_ = folder;
  }
  ~HistoryFolder() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path file() const { return folder_ / ".fenwyrd_history.json"; }

 private:
  fs::path folder_;
};

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const HistoryFolder folder;
  const fs::path file = folder.file();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Whatever the history's own reader accepts, the library's reader reads the same way.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = fenwyrd::parse_history_text(text)) {
    const auto library = fenwyrd::History::parse(text, nullptr, false);
    require(!library.is_discarded() && library == *parsed, "the history reader and the library disagree");
  }
  const fenwyrd::History loaded = fenwyrd::load_history(file);
  require(loaded.is_object(), "the loaded history is not an object");

  UnattendedReporter reporter;
  fenwyrd::save_history(loaded, reporter, file);
  const fenwyrd::History reloaded = fenwyrd::load_history(file);
  require(reloaded == loaded, "a saved history loads back different");
  require(fenwyrd::history_file_text(reloaded) == fenwyrd::history_file_text(loaded),
          "a saved history is written differently the second time");

  // Recording a run keeps every other member where it was and adds or replaces only its own.
  const std::string recorded_folder = "/fuzz/folder";
  fenwyrd::record_run(fenwyrd::RunFolder(recorded_folder),
                      {"2026-01-02 03:04:05", "2026-01-02 03:04:06", "0:00:01"}, reporter, file);
  const fenwyrd::History recorded = fenwyrd::load_history(file);
  require(recorded.size() == loaded.size() + (loaded.contains(recorded_folder) ? 0 : 1),
          "recording lost or added members");
  auto before = loaded.begin();
  for (auto member = recorded.begin(); member != recorded.end(); ++member) {
    if (member.key() == recorded_folder) {
      require(member->is_object() && member->size() == 3, "the recorded entry is not three members");
      if (before != loaded.end() && before.key() == recorded_folder) ++before;
      continue;
    }
    require(before != loaded.end() && before.key() == member.key() && *before == *member,
            "recording moved or changed another member");
    ++before;
  }
  return 0;
}
