/*
 * Passes argv's bytes on unchanged and leaves the console as it is.
 */
#include "cli/utf8_console.hpp"

namespace fenwyrd::cli {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // With argc 0 the range stays empty; starting at argv + 1 would put its start past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

Utf8ConsoleOutput::Utf8ConsoleOutput() = default;
Utf8ConsoleOutput::~Utf8ConsoleOutput() = default;

}  // namespace fenwyrd::cli
