/*
 * Checks the default window icon: that it is a 32 by 32 image viewing the same bytes as
 * window_icon_pixels, that its alpha mix is a soft-edged mark on a mostly transparent ground, and
 * that its opaque pixels take a set colour by quadrant. The tests read window_icon_pixels
 * directly, four bytes per pixel in R, G, B, A order.
 */
#include "context/window_icon.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace arvelle {
namespace {

struct Rgb {
    int r, g, b;
};

constexpr Rgb amber{255, 197, 48};
constexpr Rgb cyan{34, 204, 226};
constexpr Rgb background{71, 112, 76};

// Each channel may differ from the colour by up to 16 either way, so anti-aliased or rounded
// shades still count; pixel must point at three readable bytes.
bool near(const uint8_t* pixel, Rgb colour) {
    return std::abs(pixel[0] - colour.r) <= 16 && std::abs(pixel[1] - colour.g) <= 16 &&
           std::abs(pixel[2] - colour.b) <= 16;
}

TEST(WindowIcon, Is32By32StraightRgbaOverTheConstantBytes) {
    toolkit::Image icon = default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 × 32 pixels × 4 bytes = 4096.
    EXPECT_EQ(icon.rgba.size(), 4096u);
    // Equal data pointers mean the image refers to the constant bytes themselves.
    EXPECT_EQ(icon.rgba.data(), window_icon_pixels.data());
}

TEST(WindowIcon, IsMostlyTransparentWithAntiAliasedEdges) {
    int transparent = 0;
    int opaque = 0;
    int transparent_with_background_colour = 0;
    for (size_t i = 0; i < window_icon_pixels.size(); i += 4) {
        uint8_t alpha = window_icon_pixels[i + 3];
        transparent += alpha == 0;
        opaque += alpha == 255;
        transparent_with_background_colour += alpha == 0 && near(&window_icon_pixels[i], background);
    }
    EXPECT_NEAR(transparent, 568, 40);
    EXPECT_NEAR(opaque, 117, 25);
    // Partly transparent pixels are what remains of the 1024 after fully transparent and fully
    // opaque ones; more than 250 shows anti-aliased edges.
    EXPECT_GT(1024 - transparent - opaque, 250);
    // Most fully transparent pixels still carry the background RGB.
    EXPECT_GT(transparent_with_background_colour, transparent / 2);
}

// The amber mark sits in the upper right quadrant, the cyan one in the lower left.
TEST(WindowIcon, AmberUpperRightCyanLowerLeft) {
    struct Quadrant {
        int first_row, first_col;
        Rgb colour;
    };
    for (Quadrant q : {Quadrant{0, 16, amber}, Quadrant{16, 0, cyan}}) {
        int visible = 0;
        int in_colour = 0;
        for (int row = q.first_row; row < q.first_row + 16; ++row) {
            for (int col = q.first_col; col < q.first_col + 16; ++col) {
                // Row-major offset, e.g. row 16, col 0 gives (16 × 32 + 0) × 4 = 2048.
                const uint8_t* pixel = &window_icon_pixels[(row * 32 + col) * 4];
                if (pixel[3] == 255) {
                    ++visible;
                    in_colour += near(pixel, q.colour);
                }
            }
        }
        EXPECT_GT(visible, 30);
        // Every fully opaque pixel in the quadrant must be near that quadrant's colour.
        EXPECT_EQ(in_colour, visible);
    }
}

} // namespace
} // namespace arvelle
