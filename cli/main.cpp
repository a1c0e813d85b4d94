/*
 * Turns the command line into one command and runs the handler that matches its type. The
 * arguments are converted to UTF-8, parsed into a variant and visited, and the handler's ExitCode
 * becomes the exit status of the process. Exceptions that leave the parser or a handler end here
 * as a message on standard error and a nonzero status.
 */
#include <cstdio>
#include <exception>
#include <variant>

#include "cli/cli_options.hpp"
#include "cli/platform/broken_pipe.hpp"
#include "cli/start_processing.hpp"
#include "cli/undo_commands.hpp"
#include "cli/utf8_console.hpp"
#include "fenwyrd_version.hpp"

namespace {

using namespace fenwyrd::cli;

// One overload for each command; std::visit does not compile for an alternative that no overload
// accepts.
struct CommandRun {
  int operator()(const HelpCommand&) const {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  int operator()(const VersionCommand&) const {
    std::printf("fenwyrd-cli %s\n", FENWYRD_VERSION);
    return 0;
  }
  int operator()(const ListRunsCommand&) const { return static_cast<int>(list_runs()); }
  int operator()(const UndoCommand& command) const { return static_cast<int>(undo_run(command)); }
  int operator()(const SplitCommand& command) const { return static_cast<int>(split_paths(command)); }
  int operator()(const RunCommand& command) const { return static_cast<int>(start_processing(command)); }
  int operator()(const ApplyCommand& command) const { return static_cast<int>(apply_plan_file(command)); }
};

}  // namespace

int main(int argc, char** argv) {
  ignore_broken_pipe();
  // Built outside the try block so that it is still alive when the catch blocks print their
  // messages.
  const Utf8ConsoleOutput console;
  try {
    return std::visit(CommandRun{}, parse_arguments(utf8_arguments(argc, argv)));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s\n請執行 fenwyrd-cli --help 查看用法。\n", error.what());
    return static_cast<int>(ExitCode::invalid_input);
  } catch (const std::exception& error) {
    // Buffered output goes out first, so it stands above the error on a shared terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "發生嚴重錯誤: %s\n", error.what());
    return static_cast<int>(ExitCode::run_failed);
  }
}
