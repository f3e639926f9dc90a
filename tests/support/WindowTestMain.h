// The main of a window test program: listing the tests needs no display; the cases run with a
// QApplication on the X server that xvfb-run provides, `setUp` before them and `tearDown` after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <functional>

namespace testsupport {

inline int RunWindowTests(int argc, char** argv, const std::function<void()>& setUp = {},
                          const std::function<void()>& tearDown = {}) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  if (setUp) setUp();
  const int result = RUN_ALL_TESTS();
  if (tearDown) tearDown();
  return result;
}

}  // namespace testsupport
