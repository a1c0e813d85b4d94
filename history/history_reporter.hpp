#pragma once

#include <string>

namespace fenwyrd {

// What saving the history needs of the front end: the retry question and a log line. Texts
// are UTF-8. confirm_retry blocks until the user answers.
class HistoryReporter {
 public:
  virtual ~HistoryReporter() = default;
  virtual void log(const std::string& message) = 0;
  // True for Retry, false for Cancel.
  virtual bool confirm_retry(const std::string& title, const std::string& message) = 0;
};

}  // namespace fenwyrd
