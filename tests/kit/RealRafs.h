#pragma once
// The small real RAF files the project carries in tests/data/raf (sources in SOURCES.md there).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace rafkit {

inline std::string RealRaf(const std::string& name) { return std::string(QM_TESTDATA_DIR) + "/raf/" + name; }

// ASSERT_TRUE(RealRafPresent(path)): a missing or empty fixture stops the test with its path
// instead of letting it read an absent file.
inline ::testing::AssertionResult RealRafPresent(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return ::testing::AssertionFailure() << "test fixture missing or empty: " << path;
    return ::testing::AssertionSuccess();
}

}  // namespace rafkit
