#include "cli/terminal_question.hpp"

#include <cstdio>
#include <optional>

namespace fenwyrd::cli {

namespace {

std::string ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// One line from standard input without its line end; nothing at the end of the input.
std::optional<std::string> read_answer_line() {
  std::string line;
  bool read_any = false;
  for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
    read_any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!read_any) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  std::size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  return ascii_lower(line.substr(first));
}

std::optional<std::string> ask(const std::string& title, const std::string& text, const char* choices) {
  // Log lines already written must stand above the question on a shared terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s\n%s %s ", title.c_str(), text.c_str(), choices);
  std::fflush(stderr);
  auto answer = read_answer_line();
  if (!answer) std::fputc('\n', stderr);
  return answer;
}

}  // namespace

bool ask_yes_no(const std::string& title, const std::string& text) {
  const auto answer = ask(title, text, "[y/N]");
  return answer && (*answer == "y" || *answer == "yes");
}

bool ask_retry_cancel(const std::string& title, const std::string& text) {
  const auto answer = ask(title, text, "[重試 R / 取消 c]");
  // At the end of the input nobody is left to answer, so asking again would never end.
  if (!answer) return false;
  return !(*answer == "c" || *answer == "cancel" || *answer == "n" || *answer == "no");
}

void show_unanswered_question(const std::string& title, const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace fenwyrd::cli
