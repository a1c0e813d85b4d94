#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fenwyrd::testing {

// Runs fenwyrd-cli with the arguments (UTF-8) to its end, standard input from the null device
// and its outputs into the two files; its exit code, -1 when it did not exit normally.
int run_program(const std::vector<std::string>& arguments, const std::filesystem::path& out,
                const std::filesystem::path& err);

}  // namespace fenwyrd::testing
