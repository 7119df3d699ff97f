/*
 * Wraps the constant 32-by-32 RGBA pixel array as the default window icon.
 */
#include "context/window_icon.hpp"

namespace arvelle {

toolkit::Image default_window_icon() {
    return toolkit::Image{.rgba = window_icon_pixels, .width = window_icon_side, .height = window_icon_side};
}

} // namespace arvelle
