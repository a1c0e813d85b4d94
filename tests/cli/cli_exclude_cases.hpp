#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {

struct BadInput {
  const char* name;
  std::vector<std::string> options;
  std::string error_text;
  // Puts the bad rule file in place; why it cannot be shown here when it cannot.
  std::function<std::string(const TempFolder&)> prepare;
};

// The bad input only this system can make, defined in platform/.
std::vector<BadInput> system_bad_inputs();

}  // namespace fenwyrd::testing
