#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tobrel::test {

// The bytes of a u8 literal as an ordinary string, so expected texts can spell their special
// characters as \u escapes and still be compared byte for byte.
inline std::string bytes(std::u8string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Names table rows after their `name` field, for readable test names in gtest and CTest.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

}  // namespace tobrel::test
