#pragma once

// The interface through which the toolkit reads an app's embedded files. An app supplies one implementation
// inside its AppContext; the app protocol serves requests from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

class App;

enum class CspHashKind { script, style };

struct CspHash {
    CspHashKind kind;
    std::string_view hash;
};

struct AssetEntry {
    std::string_view key;
    std::span<const uint8_t> stream; // as stored, not decoded
};

class AssetProvider {
  public:
    virtual ~AssetProvider() = default;

    virtual void asset_setup(App& app) = 0;
    // The plain bytes of one file, decoded anew into a buffer the caller owns; nothing when absent or
    // damaged.
    virtual std::optional<std::vector<uint8_t>> asset_get(std::string_view key) const = 0;
    // Every stored entry once, in stored order; the vector knows its exact length.
    virtual std::vector<AssetEntry> asset_iter() const = 0;
    virtual std::vector<CspHash> asset_csp_hashes(std::string_view html_key) const = 0;
};

} // namespace toolkit
