/*
 * Runs fenwyrd-cli to its end through run_program, each output going to its own file, and returns
 * both texts with the exit code.
 */
#include "tests/support/cli_launcher.hpp"

#include "tests/support/platform/cli_program.hpp"
#include "tests/support/temp_folder.hpp"

namespace fenwyrd::testing {

std::string path_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

CliResult run_cli(const std::vector<std::string>& arguments) {
  const TempFolder output("cli-output");
  const auto out = output.path() / "stdout.txt";
  const auto err = output.path() / "stderr.txt";
  CliResult result;
  result.exit_code = run_program(arguments, out, err);
  // Read after run_program has returned, when both files are complete.
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

}  // namespace fenwyrd::testing
