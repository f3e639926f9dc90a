#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/Guid.h"

using namespace platform;

TEST(Guid, BracedUpperCaseTextRoundTrips) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    TGUID g = NewGuid();
    std::string s = GUIDToString(g);
    EXPECT_TRUE(std::regex_match(s, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
        << s;
    TGUID back;
    ASSERT_TRUE(TryStringToGUID(s, back));
    EXPECT_EQ(back, g);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(GUIDToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
  TGUID g;
  EXPECT_TRUE(TryStringToGUID("{1afe31e5-e18c-4fce-ae93-1d378a4d44c5}", g));
  EXPECT_EQ(GUIDToString(g), "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}");
  EXPECT_FALSE(TryStringToGUID("1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5", g));
  EXPECT_FALSE(TryStringToGUID("{1AFE31E5-E18C-4FCE-AE93-1D378A4D44CX}", g));
}
