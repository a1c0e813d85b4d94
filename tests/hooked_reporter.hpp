#pragma once

#include <functional>
#include <map>
#include <string>

#include "tests/recording_reporter.hpp"

namespace fenwyrd::testing {

// Runs an action when a given line is logged: the way a test reaches in between two steps.
class HookedReporter : public RecordingReporter {
 public:
  void log(const std::string& message) override {
    RecordingReporter::log(message);
    if (const auto hook = hooks.find(message); hook != hooks.end()) hook->second();
  }
  std::map<std::string, std::function<void()>> hooks;
};

}  // namespace fenwyrd::testing
