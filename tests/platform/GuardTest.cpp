#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/Guard.h"
#include "platform/Result.h"

namespace sv {
namespace {

TEST(Guarded, FailureWritesTheOperationLineAndGivesTheFailureValue) {
  DebugCapture capture;
  HRESULT r = Guarded("TBitStream4.SetData", E_FAIL, []() -> HRESULT { throw std::runtime_error("x"); });
  EXPECT_EQ(r, E_FAIL);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0], "kvr: Error in TBitStream4.SetData call...");
  // A failure's line says so by its level: the CLI shows such lines and
  // not notes, whatever words either has.
  EXPECT_EQ(capture.Errors(), capture.Lines());
  DebugOutput("an error-free note that mentions an Error");
  EXPECT_EQ(capture.Errors().size(), 1u);
  EXPECT_EQ(capture.Lines().size(), 2u);
}

TEST(Guarded, SuccessPassesTheResultAndWritesNothing) {
  DebugCapture capture;
  EXPECT_EQ(Guarded("IsPS", false, [] { return true; }), true);
  bool ran = false;
  Guarded("TForm1.FormShow", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
}  // namespace sv
