#include <gtest/gtest.h>

#include "tests/app/window_fixture.hpp"

namespace fenwyrd::testing {
namespace {

using WorkerStartTest = WindowTest;

// When the system refuses a thread, a run and an undo alike go on on the window's thread and end
// in order, their files linked or made their own again.
TEST_F(WorkerStartTest, WithoutAThreadToBeHadARunAndAnUndoGoOnOnTheWindowsThread) {
  GTEST_SKIP() << "no limit of processes on Windows to refuse a thread with";
}

}  // namespace
}  // namespace fenwyrd::testing
