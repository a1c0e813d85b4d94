#pragma once

namespace fenwyrd::cli {

// Whether a standard stream is attached to a terminal (a console on Windows).
bool input_is_terminal();
bool output_is_terminal();
bool error_is_terminal();

}  // namespace fenwyrd::cli
