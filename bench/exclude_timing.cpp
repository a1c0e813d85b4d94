// Times step 1 over a folder without rules and with the rules of a file, alternately, and prints
// each round and the medians.
//
//   exclude_timing FOLDER ROUNDS RULES_FILE
//
// The rules are taken as typed ones (one a line), rule files in the tree not read in either walk.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "scan/walk/file_categories.hpp"
#include "scan/walk/folder_walk.hpp"

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: exclude_timing FOLDER ROUNDS RULES_FILE\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int rounds = std::stoi(argv[2]);
  fenwyrd::ExcludeOptions without;
  without.read_rule_files = false;
  fenwyrd::ExcludeOptions with = without;
  with.typed_rules.push_back({"command-line", {}});
  std::ifstream rules(argv[3]);
  for (std::string line; std::getline(rules, line);) with.typed_rules.back().lines.push_back(line);
  const auto extensions =
      fenwyrd::selected_extensions(std::vector<bool>(fenwyrd::FILE_CATEGORIES.size(), true));

  std::vector<double> plain, ruled;
  for (int round = 0; round < rounds; ++round) {
    for (const bool use_rules : {false, true}) {
      fenwyrd::WalkExclusions left_out;
      const auto start = std::chrono::steady_clock::now();
      const auto files = fenwyrd::collect_file_list(folder, extensions, {}, fenwyrd::ReplaceMethod::link,
                                                    use_rules ? with : without, &left_out);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (use_rules ? ruled : plain).push_back(seconds);
      std::printf("round %d %s: %.3f s, %zu files, %llu files and %llu folders left out\n", round + 1,
                  use_rules ? "with rules" : "without", seconds, files.size(),
                  static_cast<unsigned long long>(left_out.files),
                  static_cast<unsigned long long>(left_out.folders));
    }
  }
  std::printf("median without %.3f s, with rules %.3f s, ratio %.3f\n", median(plain), median(ruled),
              median(ruled) / median(plain));
  return 0;
}
