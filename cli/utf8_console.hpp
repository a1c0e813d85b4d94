#pragma once

#include <string>
#include <vector>

namespace fenwyrd::cli {

// The arguments after the program name as UTF-8. On Windows they come from the wide
// command line, so folder names outside the ANSI code page survive; elsewhere argv's
// bytes are taken as they are.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// While alive, a Windows console shows the program's UTF-8 output correctly; the
// console's previous output code page comes back on destruction. Does nothing elsewhere.
class Utf8ConsoleOutput {
 public:
  Utf8ConsoleOutput();
  ~Utf8ConsoleOutput();
  Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
  Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

 private:
  [[maybe_unused]] unsigned int previous_code_page_ = 0;
};

}  // namespace fenwyrd::cli
