// Any bytes as a plan: reading never throws; a plan that was read writes a text that reads back
// as the same plan and writes the same text again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/plan/run_plan.hpp"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fenwyrd::PlanReading reading = fenwyrd::read_run_plan(text);
  if (!reading.plan) {
    require(!reading.refusal.reason.empty(), "a plan refused without a reason");
    return 0;
  }
  const std::string written = fenwyrd::run_plan_text(*reading.plan);
  const fenwyrd::PlanReading again = fenwyrd::read_run_plan(written);
  require(again.plan.has_value(), "a plan that was read writes one that is refused");
  require(fenwyrd::run_plan_text(*again.plan) == written, "a plan written twice is written differently");
  return 0;
}
