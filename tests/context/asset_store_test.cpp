/*
 * Tests the asset store that make_asset_store builds from an asset table, a global CSP hash list
 * and a per-key CSP hash map. asset_get decodes a stored stream into a new buffer on each call. It
 * yields nothing for a key that is not in the table and for a stream that fails to decode.
 * asset_iter hands back the table's own key and stream spans in table order without decoding.
 * asset_csp_hashes joins the global list with the key's own map entries.
 */
#include "context/asset_store.hpp"

#include "support/test_names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace arvelle {
namespace {

using namespace std::string_view_literals;

// Built from __FILE__, so the expected files are found next to the source tree and not the build
// directory.
const std::filesystem::path public_dir = std::filesystem::path(__FILE__).parent_path() / "../../public";

// Drops the key's first character, the leading slash, so "/icon.svg" reads public/icon.svg. A file
// that cannot be opened gives an empty vector, which then fails the equality check instead of
// throwing.
std::vector<uint8_t> read_public_file(std::string_view key) {
    std::ifstream in(public_dir / std::filesystem::path(key.substr(1)), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Views the bytes as text without copying, so the view is only valid while the vector lives.
std::string_view text_of(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct GetCase {
    const char* name;
    std::string_view key;
    std::optional<size_t> size; // nothing: a miss
    // Empty by default, and every buffer starts with the empty view. Miss rows leave it unset
    // because the test returns before using it.
    std::string_view begins_with = {};
};

// The first nine rows are hits and follow the stored table's order. The rest are near misses of
// real keys that must all yield nothing. TrailingNul needs the sv literal because a plain C string
// would end at the NUL, which would make the key "/icon.svg" and turn the row into a hit.
const GetCase get_cases[] = {
    {"LightIcon", "/icon-light-32x32.png", 566, "\x89PNG\r\n\x1a\n"},
    {"DarkIcon", "/icon-dark-32x32.png", 585, "\x89PNG\r\n\x1a\n"},
    {"PlaceholderSvg", "/placeholder.svg", 3253, "<svg"},
    {"IconSvg", "/icon.svg", 1304, "<svg"},
    {"AppleIcon", "/apple-icon.png", 2626, "\x89PNG\r\n\x1a\n"},
    {"UserJpeg", "/placeholder-user.jpg", 1635, "\xff\xd8\xff"},
    {"LogoPng", "/placeholder-logo.png", 568, "\x89PNG\r\n\x1a\n"},
    {"LogoSvg", "/placeholder-logo.svg", 3208, "<svg"},
    {"PixelJpeg", "/placeholder.jpg", 1064, "\xff\xd8\xff"},
    {"NoLeadingSlash", "icon.svg", std::nullopt},
    {"CapitalLetters", "/ICON.SVG", std::nullopt},
    {"NoExtension", "/icon", std::nullopt},
    {"TrailingSlash", "/icon.svg/", std::nullopt},
    {"ShorterThanKey", "/icon.sv", std::nullopt},
    {"TrailingNul", "/icon.svg\0"sv, std::nullopt},
    {"NoIndexPage", "/index.html", std::nullopt},
    {"Root", "/", std::nullopt},
    {"Empty", "", std::nullopt},
};

class EmbeddedAssetGet : public testing::TestWithParam<GetCase> {};

// A hit must match its size, its leading bytes and the file in public/. Then a second call must
// give equal bytes in a separate allocation.
TEST_P(EmbeddedAssetGet, DecodesAnewOrYieldsNothing) {
    const GetCase& c = GetParam();
    AssetStoreParts parts = embedded_asset_parts();
    auto store = make_asset_store(parts.asset_table, parts.csp_hash_list, parts.csp_hash_map);

    std::optional<std::vector<uint8_t>> first = store->asset_get(c.key);
    if (!c.size) {
        EXPECT_FALSE(first.has_value());
        return;
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), *c.size);
    EXPECT_TRUE(text_of(*first).starts_with(c.begins_with));
    EXPECT_EQ(*first, read_public_file(c.key)) << "differs from the file in public/";

    std::optional<std::vector<uint8_t>> second = store->asset_get(c.key);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    // Both vectors are still alive here, so different data() pointers prove that the second call
    // did not hand back the first buffer.
    EXPECT_NE(second->data(), first->data()) << "each call must return a buffer of its own";
}

INSTANTIATE_TEST_SUITE_P(Keys, EmbeddedAssetGet, testing::ValuesIn(get_cases), test_names::NameField{});

// Checks that iteration gives all nine entries and that each stream span is the compiled-in one
// (same data() and size()). This shows asset_iter does no decoding or copying.
TEST(EmbeddedAssets, IteratesTheNineStoredStreamsInOrder) {
    AssetStoreParts parts = embedded_asset_parts();
    auto store = make_asset_store(parts.asset_table, parts.csp_hash_list, parts.csp_hash_map);
    std::vector<toolkit::AssetEntry> entries = store->asset_iter();

    const std::vector<std::string_view> stored_order = {
        "/icon-light-32x32.png", "/icon-dark-32x32.png",  "/placeholder.svg",      "/icon.svg",
        "/apple-icon.png",       "/placeholder-user.jpg", "/placeholder-logo.png", "/placeholder-logo.svg",
        "/placeholder.jpg",
    };
    ASSERT_EQ(entries.size(), stored_order.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].key, stored_order[i]);
        // The compiled-in stream itself, not a decoded or copied one.
        EXPECT_EQ(entries[i].stream.data(), parts.asset_table[i].stream.data());
        EXPECT_EQ(entries[i].stream.size(), parts.asset_table[i].stream.size());
    }
}

// The embedded parts carry no hashes, so every key, including a missing key and the empty key,
// gets an empty list.
TEST(EmbeddedAssets, HaveNoContentSecurityPolicyHashes) {
    AssetStoreParts parts = embedded_asset_parts();
    EXPECT_TRUE(parts.csp_hash_list.empty());
    EXPECT_TRUE(parts.csp_hash_map.empty());
    auto store = make_asset_store(parts.asset_table, parts.csp_hash_list, parts.csp_hash_map);
    for (std::string_view key : {"/index.html", "/icon.svg", "/missing.html", ""}) {
        EXPECT_TRUE(store->asset_csp_hashes(key).empty()) << key;
    }
}

// A small table of its own, with streams cut from a real one, for the ways a stream can be broken.
class DamagedStreams : public testing::Test {
  protected:
    // The /icon.svg stream is index 3 in the stored order. truncated keeps the first size/2 bytes,
    // and trailing adds one zero byte after a complete stream. bad_window_size and empty_file come
    // from default member initializers, which have already run when this body starts, so all six
    // spans point at filled vectors.
    DamagedStreams() {
        std::span<const uint8_t> real = embedded_asset_parts().asset_table[3].stream; // "/icon.svg"
        whole.assign(real.begin(), real.end());
        truncated.assign(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(real.size() / 2));
        trailing = whole;
        trailing.push_back(0x00);
        table = {
            {"/whole.svg", whole},
            {"/truncated.svg", truncated},
            {"/trailing-byte.svg", trailing},
            {"/bad-window-size.svg", bad_window_size},
            {"/no-stream.svg", {}},
            {"/empty-file.txt", empty_file},
        };
    }

    // The table below holds spans into these vectors, so they must not be resized after the
    // constructor or the spans would dangle.
    std::vector<uint8_t> whole, truncated, trailing;
    // The window-size code 0x11 is reserved: no stream starts this way.
    const std::vector<uint8_t> bad_window_size{0x11, 0x00, 0x00, 0x00};
    // The shortest complete stream: one empty last meta-block.
    const std::vector<uint8_t> empty_file{0x06};
    std::vector<AssetTableEntry> table;
};

// A valid stream decodes to 1304 bytes, the same as the IconSvg row. A cut stream, an extra byte,
// the reserved window code and an empty span each give nullopt. The one-meta-block stream gives an
// empty but present vector, so nullopt and an empty file stay distinct. asset_iter still lists all
// six entries because it never decodes.
TEST_F(DamagedStreams, YieldNothingButAreStillIterated) {
    auto store = make_asset_store(table, {}, {});

    auto plain = store->asset_get("/whole.svg");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size(), 1304u);
    for (std::string_view key :
         {"/truncated.svg", "/trailing-byte.svg", "/bad-window-size.svg", "/no-stream.svg"}) {
        EXPECT_FALSE(store->asset_get(key).has_value()) << key;
    }
    auto empty = store->asset_get("/empty-file.txt");
    ASSERT_TRUE(empty.has_value()) << "an empty file is present, not missing";
    EXPECT_TRUE(empty->empty());

    std::vector<toolkit::AssetEntry> entries = store->asset_iter();
    ASSERT_EQ(entries.size(), table.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].key, table[i].key);
        EXPECT_EQ(entries[i].stream.data(), table[i].stream.data());
        EXPECT_EQ(entries[i].stream.size(), table[i].stream.size());
    }
}

// Every key gets the global list first, then its own map entries in map order. For example,
// /index.html gets 1 + 2 = 3 hashes, while a key that is not in the map gets only the single list
// hash. An empty asset table is accepted.
TEST(AssetStoreCspHashes, ListFirstThenThePagesOwn) {
    using toolkit::CspHash;
    using toolkit::CspHashKind;
    const CspHash list[] = {{CspHashKind::script, "sha256-all"}};
    const CspHash index_hashes[] = {{CspHashKind::style, "sha256-index-style"},
                                    {CspHashKind::script, "sha256-index-script"}};
    const CspHashMapEntry map[] = {{"/index.html", index_hashes}};
    auto store = make_asset_store({}, list, map);

    std::vector<CspHash> index = store->asset_csp_hashes("/index.html");
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].hash, "sha256-all");
    EXPECT_EQ(index[1].hash, "sha256-index-style");
    EXPECT_EQ(index[1].kind, CspHashKind::style);
    EXPECT_EQ(index[2].hash, "sha256-index-script");

    std::vector<CspHash> other = store->asset_csp_hashes("/about.html");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].hash, "sha256-all");
}

} // namespace
} // namespace arvelle
