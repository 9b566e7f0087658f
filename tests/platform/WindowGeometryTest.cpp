// Restored window geometry fitted into the available screen area.
#include <gtest/gtest.h>

#include "platform/WindowGeometry.h"

namespace sv {
namespace {

TEST(WindowGeometry, FitInsideTheScreen) {
  const TRect screen{0, 0, 1280, 800};
  struct Case {
    const char* name;
    TRect saved, want;
  };
  for (const Case& c : {
           Case{"fits already", {100, 100, 800, 600}, {100, 100, 800, 600}},
           Case{"saved on a bigger monitor", {60, 40, 1850, 1150}, {0, 0, 1280, 800}},
           Case{"bad top with a good height", {100, 700, 800, 600}, {100, 200, 800, 600}},
           Case{"off to the left and above", {-500, -300, 800, 600}, {0, 0, 800, 600}},
           Case{"off to the right", {2000, 100, 800, 600}, {480, 100, 800, 600}},
           Case{"wider only", {10, 10, 3000, 300}, {0, 10, 1280, 300}},
       }) {
    EXPECT_EQ(FitInside(c.saved, screen), c.want) << c.name;
  }
  // A second screen to the right keeps its own origin.
  EXPECT_EQ(FitInside({1300, 50, 2000, 2000}, {1280, 0, 1920, 1080}), (TRect{1280, 0, 1920, 1080}));
}

}  // namespace
}  // namespace sv
