// How long a plan takes to read back and to write, the way --apply and a preview's --report do:
//   plan_timing PLAN [RUNS]
// prints the groups and files it holds, then the median of each over the runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "scan/plan/run_plan.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: plan_timing PLAN [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<double> reading, writing;
  std::size_t groups = 0, files = 0, bytes = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    // In blocks, as fenwyrd-cli --apply reads a plan.
    std::ifstream in(argv[1], std::ios::binary);
    std::string text;
    std::vector<char> block(65536);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
      text.append(block.data(), static_cast<std::size_t>(in.gcount()));
    const fenwyrd::PlanReading plan = fenwyrd::read_run_plan(text);
    reading.push_back(seconds_since(start));
    if (!plan.plan) {
      std::fprintf(stderr, "refused: %s\n", fenwyrd::plan_refusal_text(plan.refusal).c_str());
      return 1;
    }
    start = Clock::now();
    const std::string written = fenwyrd::run_plan_text(*plan.plan);
    std::ofstream out(std::string(argv[1]) + ".written", std::ios::binary | std::ios::trunc);
    out.write(written.data(), static_cast<std::streamsize>(written.size()));
    out.close();
    writing.push_back(seconds_since(start));
    groups = plan.plan->report.groups.size();
    files = groups;
    for (const auto& group : plan.plan->report.groups) files += group.duplicates.size();
    bytes = text.size();
  }
  std::remove((std::string(argv[1]) + ".written").c_str());
  std::printf("plan: %zu groups, %zu files, %zu bytes; read %.3f s, written %.3f s (medians of %d)\n", groups,
              files, bytes, median(reading), median(writing), runs);
  return 0;
}
