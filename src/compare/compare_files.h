#pragma once

#include <string>

enum Verdict {
    VERDICT_SAME = 0,      // identical byte for byte
    VERDICT_TEXT_SAME = 1, // identical once CR and ^Z bytes are removed
    VERDICT_DIFFERENT = 2,
    VERDICT_UNREADABLE = 3, // a file could not be opened or read; a notice says which
};

Verdict compare_files(const std::string& path1, const std::string& path2);
