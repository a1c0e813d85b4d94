#include <cstdio>
#include <exception>

#include "cli/cli_options.hpp"
#include "cli/platform/broken_pipe.hpp"
#include "cli/start_processing.hpp"
#include "cli/undo_commands.hpp"
#include "cli/utf8_console.hpp"
#include "fenwyrd_version.hpp"

int main(int argc, char** argv) {
  using namespace fenwyrd::cli;
  ignore_broken_pipe();
  const Utf8ConsoleOutput console;
  try {
    const auto options = parse_arguments(utf8_arguments(argc, argv));
    if (options.show_help) {
      std::fputs(help_text().c_str(), stdout);
      return 0;
    }
    if (options.show_version) {
      std::printf("fenwyrd-cli %s\n", FENWYRD_VERSION);
      return 0;
    }
    if (options.list_runs) return static_cast<int>(list_runs());
    if (!options.undo_run.empty()) return static_cast<int>(undo_run(options));
    if (options.split) return static_cast<int>(split_paths(options));
    return static_cast<int>(start_processing(options));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s\n請執行 fenwyrd-cli --help 查看用法。\n", error.what());
    return static_cast<int>(ExitCode::invalid_input);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "發生嚴重錯誤: %s\n", error.what());
    return static_cast<int>(ExitCode::run_failed);
  }
}
