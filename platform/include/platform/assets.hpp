// Built-in web assets: a table of Brotli-compressed files that the platform
// serves from its own asset origin.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A content-security-policy hash source, such as "'sha256-…'".
using CspHash = std::string;

struct AssetTable {
    // Asset path (beginning with "/") → the file's bytes, Brotli-compressed; static data.
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> entries;
    std::vector<CspHash> global_csp_hashes;
    std::map<std::string, std::vector<CspHash>, std::less<>> page_csp_hashes;
};

// What the platform's asset origin reads built-in assets through.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void setup() {}
    // The decompressed bytes of the entry with exactly this path, decompressed
    // anew on each call; nothing when no entry has the path.
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
    // Every entry's path, in table order.
    virtual std::vector<std::string> paths() const = 0;
    // The global hashes together with those listed for the page's path.
    virtual std::vector<CspHash> csp_hashes(std::string_view path) const = 0;
};

// The asset provider of an AssetTable, decompressing with Brotli (RFC 7932).
class EmbeddedAssets final : public AssetProvider {
public:
    explicit EmbeddedAssets(AssetTable table) : table_(std::move(table)) {}
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
    std::vector<std::string> paths() const override;
    std::vector<CspHash> csp_hashes(std::string_view path) const override;
    const AssetTable& table() const { return table_; }

private:
    AssetTable table_;
};

}  // namespace platform
