/*
 * Looks up embedded files by key and decodes their Brotli streams into fresh byte vectors on each
 * read. Key lists and CSP hashes are served straight from the constant tables the store was built
 * over. `decode` uses a single decoder per call and grows one output buffer until the stream ends.
 * It sorts outcomes three ways: damaged or truncated input gives an empty result, allocation
 * failure throws, and anything else returns the bytes.
 */
#include "context/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <new>

namespace arvelle {
namespace {

// Deleter for `Decoder`, so the instance is destroyed on every return and every throw out of
// `decode`.
struct DecoderRelease {
    void operator()(BrotliDecoderState* decoder) const { BrotliDecoderDestroyInstance(decoder); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderRelease>;

// Most files shrink by less than this, so one buffer usually suffices; a larger file doubles it as it goes.
constexpr size_t first_guess_factor = 4;
// Floor for the first buffer: a 10-byte stream gets 256 bytes rather than 40.
constexpr size_t smallest_buffer = 256;

// The allocation error codes form one contiguous range of the enum, from ALLOC_BLOCK_TYPE_TREES up
// to ALLOC_CONTEXT_MODES, so two comparisons cover them all.
bool is_allocation_error(BrotliDecoderErrorCode code) {
    return code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
           code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES;
}

// The decoded bytes of one complete stream, or nothing when it is damaged, truncated or followed by bytes
// that belong to no stream. Failing to allocate is not damage: it raises std::bad_alloc.
std::optional<std::vector<uint8_t>> decode(std::span<const uint8_t> stream) {
    // Null allocator callbacks select the library's default allocator, so a null instance can only
    // mean memory ran out.
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        throw std::bad_alloc();
    }
    // First guess is four times the input: 100 compressed bytes start with a 400-byte buffer.
    std::vector<uint8_t> out(std::max(stream.size() * first_guess_factor, smallest_buffer));
    const uint8_t* next_in = stream.data();
    size_t available_in = stream.size();
    size_t written = 0;
    while (true) {
        // Recomputed on each pass because the resize below may move the buffer.
        uint8_t* next_out = out.data() + written;
        size_t available_out = out.size() - written;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                   &available_out, &next_out, nullptr);
        // `available_out` shrank by what this call produced, so this gives the total bytes decoded
        // so far.
        written = out.size() - available_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // The stream ended but input remains, so trailing bytes make the whole asset
            // unreadable.
            if (available_in != 0) {
                return std::nullopt;
            }
            // Trims the unused tail of the guessed buffer.
            out.resize(written);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // Doubles the buffer, for example 400 to 800; the decoder resumes where it stopped on
            // the next pass.
            out.resize(out.size() * 2);
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return std::nullopt; // all of it was given: the stream is cut short
        case BROTLI_DECODER_RESULT_ERROR:
            if (is_allocation_error(BrotliDecoderGetErrorCode(decoder.get()))) {
                throw std::bad_alloc();
            }
            return std::nullopt;
        }
    }
}

} // namespace

// The store needs nothing from the app.
void AssetStore::asset_setup(toolkit::App& app) {
    (void)app;
}

// Linear scan in table order, so with duplicate keys the first one wins. A damaged stream returns
// empty just like a missing key.
std::optional<std::vector<uint8_t>> AssetStore::asset_get(std::string_view key) const {
    for (const AssetTableEntry& entry : m_asset_table) {
        if (entry.key == key) {
            return decode(entry.stream);
        }
    }
    return std::nullopt;
}

// Each entry carries the compressed stream as a view into the table, not decoded bytes.
std::vector<toolkit::AssetEntry> AssetStore::asset_iter() const {
    std::vector<toolkit::AssetEntry> entries;
    entries.reserve(m_asset_table.size());
    for (const AssetTableEntry& entry : m_asset_table) {
        entries.push_back({entry.key, entry.stream});
    }
    return entries;
}

// Returns the global hashes first, then those of the first map entry whose key matches. An unknown
// key yields only the global list.
std::vector<toolkit::CspHash> AssetStore::asset_csp_hashes(std::string_view html_key) const {
    std::vector<toolkit::CspHash> hashes(m_csp_hash_list.begin(), m_csp_hash_list.end());
    for (const CspHashMapEntry& entry : m_csp_hash_map) {
        if (entry.key == html_key) {
            hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
            break;
        }
    }
    return hashes;
}

std::unique_ptr<toolkit::AssetProvider> make_asset_store(AssetTable asset_table, CspHashList csp_hash_list,
                                                         CspHashMap csp_hash_map) {
    return std::make_unique<AssetStore>(asset_table, csp_hash_list, csp_hash_map);
}

} // namespace arvelle
