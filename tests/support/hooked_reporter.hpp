#pragma once

#include <functional>
#include <map>
#include <string>

#include "scan/step_names.hpp"
#include "tests/support/recording_reporter.hpp"

namespace fenwyrd::testing {

// Runs an action when a given line is logged: the way a test reaches in between two steps.
class HookedReporter : public RecordingReporter {
 public:
  void log(const std::string& message) override {
    RecordingReporter::log(message);
    if (message == DIGEST_GROUPS_STEP.header_line) hashing_ = true;
    if (const auto hook = hooks.find(message); hook != hooks.end()) hook->second();
  }
  void update_progress(std::uint64_t value, std::uint64_t maximum) override {
    RecordingReporter::update_progress(value, maximum);
    if (hashing_ && value == maximum && after_hashing) {
      const auto hook = std::move(after_hashing);
      after_hashing = nullptr;
      hook();
    }
  }
  std::map<std::string, std::function<void()>> hooks;
  // Runs once, as soon as step 3 has hashed its last file: after every comparison and before
  // any group can be replaced, even by a step 4 begun while step 3 still reads.
  std::function<void()> after_hashing;

 private:
  bool hashing_ = false;
};

}  // namespace fenwyrd::testing
