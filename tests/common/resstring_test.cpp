#include "common/resstring.h"
#include "common/restext.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

namespace qz {
namespace {

TEST(LoadResString, KnownIdGivesItsText) {
  EXPECT_EQ(LoadResString(StrId::kProductTitle), QStringLiteral("QZ-800C for Windows"));
}

// A string is named by its id from the table: a number is not an id, so a text the table does
// not hold cannot be asked for.
static_assert(!std::is_convertible_v<unsigned, StrId>);
static_assert(!std::is_invocable_v<decltype(&LoadResString), unsigned>);
static_assert(
    !std::is_invocable_v<decltype(&LoadResStringToBuf), std::size_t, char16_t *, unsigned>);
static_assert(!std::is_invocable_v<decltype(&LoadResStringAnsi), std::size_t, unsigned, char *>);

}  // namespace
}  // namespace qz
