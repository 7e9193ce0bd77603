#include "common/resstring.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(LoadResString, KnownIdGivesItsText) {
  EXPECT_EQ(LoadResString(57344), QStringLiteral("QZ-800C for Windows"));
}

TEST(LoadResString, UnknownIdGivesEmptyText) {
  EXPECT_TRUE(LoadResString(1).isEmpty());
  EXPECT_TRUE(LoadResString(65535).isEmpty());
}

}  // namespace
}  // namespace qz
