// Times each step of a run over a folder, with the log discarded, and tells what step 3 read.
//
//   step_timing FOLDER [HASHING_THREADS] [--candidates LIST] [--journal FOLDER [--without-ahead]]
//
// Prints one line per step (seconds) and, for step 3, the bytes of the candidates, the bytes
// actually read (rchar of /proc/self/io), the hashing threads used and the longest interval
// between two of its progress calls. With --candidates, the candidates' paths relative to FOLDER
// are written to LIST, separated by NUL characters, before step 3 begins. The folder is changed
// as by a run: step 4 replaces its duplicates. With --journal, step 4 keeps a run's journal in
// that folder, with the lines written ahead of each link unless --without-ahead.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "scan/journal/replacement_journal.hpp"
#include "scan/ordered_chunks.hpp"
#include "scan/run_steps.hpp"
#include "scan/walk/file_categories.hpp"

namespace {

// Discards the log; keeps the longest interval between two progress calls since `timing` was set.
class SilentReporter : public fenwyrd::RunReporter {
 public:
  void log(const std::string&) override {}
  void log_progress(const std::string&) override {}
  void update_progress(std::uint64_t, std::uint64_t) override {
    if (!timing) return;
    const auto now = std::chrono::steady_clock::now();
    if (calls++ > 0) longest = std::max(longest, std::chrono::duration<double>(now - last).count());
    last = now;
  }
  bool confirm_retry(const std::string&, const std::string&) override { return false; }
  void run_finished() override {}

  bool timing = false;
  std::uint64_t calls = 0;
  double longest = 0;
  std::chrono::steady_clock::time_point last;
};

std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string field;
  std::uint64_t value = 0;
  while (io >> field >> value)
    if (field == "rchar:") return value;
  return 0;
}

// Peak and current resident memory so far, in KiB.
std::string memory_text() {
  std::ifstream status("/proc/self/status");
  std::string line, text;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:") || line.starts_with("VmRSS:")) text += " " + line;
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string candidate_list;
  if (const auto found = std::find(arguments.begin(), arguments.end(), "--candidates");
      found != arguments.end() && found + 1 != arguments.end()) {
    candidate_list = *(found + 1);
    arguments.erase(found, found + 2);
  }
  std::string journal_folder;
  if (const auto found = std::find(arguments.begin(), arguments.end(), "--journal");
      found != arguments.end() && found + 1 != arguments.end()) {
    journal_folder = *(found + 1);
    arguments.erase(found, found + 2);
  }
  bool without_ahead = false;
  if (const auto found = std::find(arguments.begin(), arguments.end(), "--without-ahead");
      found != arguments.end()) {
    without_ahead = true;
    arguments.erase(found);
  }
  if (arguments.empty() || arguments.size() > 2) {
    std::fprintf(stderr,
                 "usage: step_timing FOLDER [HASHING_THREADS] [--candidates LIST] [--journal FOLDER "
                 "[--without-ahead]]\n");
    return 2;
  }
  const std::filesystem::path folder = arguments[0];

  SilentReporter reporter;
  const auto extensions =
      fenwyrd::selected_extensions(std::vector<bool>(fenwyrd::FILE_CATEGORIES.size(), true));

  auto start = std::chrono::steady_clock::now();
  const auto files = fenwyrd::collect_file_list(folder, extensions);
  std::printf("step1_seconds %.3f files %zu%s\n", seconds_since(start), files.size(), memory_text().c_str());

  start = std::chrono::steady_clock::now();
  const auto candidates = fenwyrd::size_groups(files, false, reporter);
  std::printf("step2_seconds %.3f candidates %zu%s\n", seconds_since(start), candidates.candidate_count(),
              memory_text().c_str());

  std::uint64_t candidate_bytes = 0;
  for (const auto& member : candidates.members) candidate_bytes += member.status.size;
  const unsigned threads = arguments.size() > 1 ? static_cast<unsigned>(std::stoul(arguments[1]))
                                                : fenwyrd::hashing_thread_count(candidates);
  if (!candidate_list.empty()) {
    std::ofstream list(candidate_list, std::ios::binary);
    for (std::size_t i = 0; i < candidates.candidate_count(); ++i)
      list << candidates.files->path(candidates.members[i].file).lexically_relative(folder).string() << '\0';
  }
  const std::uint64_t read_before = bytes_read_so_far();
  reporter.timing = true;
  start = std::chrono::steady_clock::now();
  const auto hashes = fenwyrd::digest_groups(candidates, false, reporter, threads);
  const double hashing_seconds = seconds_since(start);
  reporter.timing = false;
  const std::uint64_t bytes_read = bytes_read_so_far() - read_before;
  std::printf(
      "step3_seconds %.3f threads %u candidate_bytes %llu bytes_read %llu groups %zu "
      "longest_progress_interval %.3f progress_calls %llu%s\n",
      hashing_seconds, threads, static_cast<unsigned long long>(candidate_bytes),
      static_cast<unsigned long long>(bytes_read), hashes.size(), reporter.longest,
      static_cast<unsigned long long>(reporter.calls), memory_text().c_str());

  fenwyrd::ScanOptions journal_options;
  journal_options.directory = folder.string();
  journal_options.journal_folder = journal_folder;
  fenwyrd::ReplacementJournal journal(journal_options, fenwyrd::WallClock::now());
  start = std::chrono::steady_clock::now();
  journal.begin_step(hashes, reporter);
  fenwyrd::LinkObserver on_linked = journal.on_linked();
  if (without_ahead) on_linked.about_to_link = {};
  const auto summary = fenwyrd::replace_duplicates(hashes, false, reporter, {}, on_linked);
  journal.finish(reporter);
  std::printf("step4_seconds %.3f replaced %llu%s\n", seconds_since(start),
              static_cast<unsigned long long>(summary.duplicates_found), memory_text().c_str());
  return 0;
}
