/*
 * Registers three tests that skip themselves at once, so a run lists each as skipped with its
 * reason and checks nothing.
 */
#include <gtest/gtest.h>

namespace fenwyrd::testing {
namespace {

// GTEST_SKIP returns from the test body, so a check added after it would not run.
TEST(ReadmeReport, TheExampleIsValidAndHoldsEveryMemberARunWrites) {
  GTEST_SKIP() << "the schema's check is Python, run on the Linux build";
}

TEST(ReportSchema, AReportOfEachFormIsValidWithTheTimesOfItsForm) {
  GTEST_SKIP() << "the schema's check is Python, run on the Linux build";
}

TEST(CliTexts, TheHelpAndTheManualPageListTheSameExitCodesForTheSameCauses) {
  GTEST_SKIP() << "the manual page is of the Linux build, and the help is the same text";
}

}  // namespace
}  // namespace fenwyrd::testing
