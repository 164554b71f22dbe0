/*
 * Pins the library's reported version text, so any change to it fails here.
 */
#include <gtest/gtest.h>
#include <cstring>

#include "ostrik_version.h"

namespace version_test {

TEST(Version, TextMatchesTheNumbers) {
  EXPECT_STREQ(NaltoUtil::libraryVersionText(), "5.53.0.16083");
}

}  // namespace version_test
