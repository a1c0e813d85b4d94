#pragma once

#include <string>

namespace fenwyrd::cli {

// The terminal's counterparts of the window's question boxes: title and text on standard
// error, the answer read as one line from standard input, which must be a terminal.
// Only "y" or "yes" (any case) answers Yes; anything else, an empty line or the end of
// the input is No.
bool ask_yes_no(const std::string& title, const std::string& text);

// Retry unless the answer is "c", "cancel", "n" or "no" (any case) or the input has ended.
bool ask_retry_cancel(const std::string& title, const std::string& text);

// For when nobody can answer: title and text on standard error.
void show_unanswered_question(const std::string& title, const std::string& text);

}  // namespace fenwyrd::cli
