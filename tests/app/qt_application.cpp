#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include "app/own_thread.hpp"

namespace {

// One QApplication for the whole test process, drawing off screen so no display is needed.
class QtApplication : public testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    application_ = new QApplication(argc_, argv_);
  }
  // The windows' jobs end before the process tears Qt down under them.
  void TearDown() override { fenwyrd::wait_for_own_threads(); }
  // Left to the end of the process: widgets of a failed test may still refer to it.

 private:
  int argc_ = 1;
  char name_[10] = "app_tests";
  char* argv_[2] = {name_, nullptr};
  QApplication* application_ = nullptr;
};

[[maybe_unused]] testing::Environment* const qt_application =
    testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
