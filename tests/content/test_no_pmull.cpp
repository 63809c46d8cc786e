// Built with no_pmull_stand_in.cpp, beside the content and listing tests.
#include "content/crc16.h"
#include "content/crc16_detail.h"
#include "content/strip_text_detail.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NoPmull, TablePathChosenAndNeonKept) {
    EXPECT_FALSE(crc16_path_supported(Crc16Path::PMULL));
    EXPECT_TRUE(strip_path_supported(StripPath::NEON));
    const std::string digits = "123456789";
    const auto* p = reinterpret_cast<const unsigned char*>(digits.data());
    // 0x906E is the CRC-16/X-25 check value of these nine digits; passing 0 as the starting value
    // must yield the finished CRC, without PMULL.
    EXPECT_EQ(crc16_update(digits.size(), p, 0), 0x906E);
}

} // namespace
