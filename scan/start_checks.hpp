#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scan/scan_options.hpp"

namespace fenwyrd {

// How the start checks speak to the user, whatever the front end. Texts are UTF-8.
struct StartPrompts {
  std::function<void(const std::string& title, const std::string& text)> show_error;
  // True for Yes.
  std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
};

// The checks of the Start button, in order: the folder, the exclusion choices, what its volume allows (not
// for a preview), the re-run question from the history, the categories, the irreversible-operation warning
// (not for a preview). The run's options when every check passes; nothing once one refuses or is answered No.
// flags carries the run's options but the folder and the extensions, which the checks fill in; categories has
// one entry per FILE_CATEGORIES row.
std::optional<ScanOptions> check_start(const std::string& folder_text, const std::vector<bool>& categories,
                                       ScanOptions flags, const StartPrompts& prompts);

}  // namespace fenwyrd
