#pragma once

#include <cstdint>
#include <string_view>

namespace tobrel::fuzz {

// Stops at once on a broken invariant, so libFuzzer keeps the input that broke it.
inline void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tobrel::fuzz
