/*
 * Serves embedded files that are stored Brotli-compressed in a table keyed by path. get
 * decompresses one entry in full, paths lists every key, and csp_hashes adds the hashes of one
 * page to those shared by all pages.
 */
#include <brotli/decode.h>

#include "platform/assets.hpp"

namespace platform {

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
    auto it = table_.entries.find(path);
    if (it == table_.entries.end()) return std::nullopt;
    const std::span<const std::uint8_t> compressed = it->second;

    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    // Failing to create a decoder returns nothing, just as for an unknown path.
    if (!decoder) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t buffer[16384];
    // The loop repeats while the decoder reports that the 16 KiB buffer is full. Each pass appends
    // the bytes written so far.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    // A truncated or corrupt entry, or one with bytes after the end of its stream,
    // yields nothing rather than part of a file.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

std::vector<std::string> EmbeddedAssets::paths() const {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : table_.entries) out.push_back(path);
    return out;
}

std::vector<CspHash> EmbeddedAssets::csp_hashes(std::string_view path) const {
    // The global hashes come first, followed by any hashes for this path. An unknown path gets
    // only the global ones.
    std::vector<CspHash> hashes = table_.global_csp_hashes;
    if (auto it = table_.page_csp_hashes.find(path); it != table_.page_csp_hashes.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
}

}  // namespace platform
