#pragma once

#include <cstdint>
#include <span>

namespace toolkit {

// An RGBA image (straight alpha, rows top to bottom) over pixel bytes it does not own.
struct Image {
    std::span<const uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

} // namespace toolkit
