#pragma once

#include "toolkit/image.hpp"

#include <array>
#include <cstdint>

namespace arvelle {

inline constexpr uint32_t window_icon_side = 32;

// The icon's pixels: rows top to bottom, RGBA, straight alpha (drawn by tools/draw_icons.py).
extern const std::array<uint8_t, window_icon_side * window_icon_side * 4> window_icon_pixels;

// The default window icon over the constant pixels above; it owns no storage.
toolkit::Image default_window_icon();

} // namespace arvelle
