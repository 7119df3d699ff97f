#pragma once

#include "toolkit/assets.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace arvelle {

// The three constant parts the store is made from. They describe data compiled into the program.
struct AssetTableEntry {
    std::string_view key;
    std::span<const uint8_t> stream; // a complete Brotli stream of the file
};
using AssetTable = std::span<const AssetTableEntry>;
using CspHashList = std::span<const toolkit::CspHash>;
struct CspHashMapEntry {
    std::string_view key;
    std::span<const toolkit::CspHash> hashes;
};
using CspHashMap = std::span<const CspHashMapEntry>;

struct AssetStoreParts {
    AssetTable asset_table;
    CspHashList csp_hash_list;
    CspHashMap csp_hash_map;
};

// The parts as compiled into the program (generated from public/ at build time).
AssetStoreParts embedded_asset_parts();

// The app's embedded files: keys match byte for byte, every read decodes anew, nothing is cached. Refers to
// its parts and never copies them, so they must outlive the store. Immutable: safe to use from any thread.
class AssetStore final : public toolkit::AssetProvider {
  public:
    AssetStore(AssetTable asset_table, CspHashList csp_hash_list, CspHashMap csp_hash_map)
        : m_asset_table(asset_table), m_csp_hash_list(csp_hash_list), m_csp_hash_map(csp_hash_map) {}

    void asset_setup(toolkit::App& app) override;
    std::optional<std::vector<uint8_t>> asset_get(std::string_view key) const override;
    std::vector<toolkit::AssetEntry> asset_iter() const override;
    std::vector<toolkit::CspHash> asset_csp_hashes(std::string_view html_key) const override;

  private:
    AssetTable m_asset_table;
    CspHashList m_csp_hash_list;
    CspHashMap m_csp_hash_map;
};

// The store over the three parts: one allocation, nothing decoded or copied.
std::unique_ptr<toolkit::AssetProvider> make_asset_store(AssetTable asset_table, CspHashList csp_hash_list,
                                                         CspHashMap csp_hash_map);

} // namespace arvelle
