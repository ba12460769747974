/*
 * Checks the shipped icon files by reading their binary layouts directly. parse_ico splits a
 * Windows icon directory into its images, and expect_rgba_png checks that a PNG header describes
 * an 8-bit RGBA square of a given size. The tests apply that check to the icon group, the bundle
 * PNGs and each element of the icns container. Bundle icon names from the shell configuration are
 * looked up beside the icons folder.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/app_context.hpp"
#include "support/image_files.hpp"

namespace {

using test_support::Bytes;
using test_support::read_file;

// QUELLMARCH_ICONS_DIR is supplied by the build; the configuration test resolves names against
// this folder's parent, and the other tests use the folder itself.
const std::filesystem::path kIcons = QUELLMARCH_ICONS_DIR;

struct IcoImage {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t planes;
    std::uint16_t bit_count;
    Bytes data;
};

// Reads the 6-byte header (reserved 0, type 1, image count) and then that many 16-byte directory
// entries; the third entry, for example, starts at 6 + 16 * 2 = 38. Throws std::runtime_error when
// the first two fields are not 0 and 1.
std::vector<IcoImage> parse_ico(std::span<const std::uint8_t> file) {
    if (test_support::le16(file, 0) != 0 || test_support::le16(file, 2) != 1)
        throw std::runtime_error("not an icon directory");
    std::vector<IcoImage> images;
    const std::uint16_t count = test_support::le16(file, 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        test_support::need(file, entry, 16);
        const std::uint32_t size = test_support::le32(file, entry + 8);
        const std::uint32_t offset = test_support::le32(file, entry + 12);
        test_support::need(file, offset, size);
        // A width or height byte of 0 stands for 256, which one byte cannot hold. The image bytes
        // are copied out of the file at the entry's offset and size.
        images.push_back({file[entry] == 0 ? 256u : file[entry], file[entry + 1] == 0 ? 256u : file[entry + 1],
                          test_support::le16(file, entry + 4), test_support::le16(file, entry + 6),
                          Bytes(file.begin() + offset, file.begin() + offset + size)});
    }
    return images;
}

// Colour type 6 at bit depth 8 is 8-bit RGBA in a PNG header. A failed ASSERT returns from this
// helper only, so a caller's loop goes on to its next image.
void expect_rgba_png(std::span<const std::uint8_t> bytes, std::uint32_t size, const std::string& what) {
    const auto header = test_support::png_header(bytes);
    ASSERT_TRUE(header.has_value()) << what << " is not a PNG";
    EXPECT_EQ(header->width, size) << what;
    EXPECT_EQ(header->height, size) << what;
    EXPECT_EQ(header->bit_depth, 8) << what;
    EXPECT_EQ(header->colour_type, 6) << what << " is not RGBA";
}

TEST(IconGroup, HoldsSixRgbaPngsInItsOrder) {
    const auto images = parse_ico(read_file(kIcons / "icon.ico"));
    // The order the directory must list the images in, which is not sorted: 32 comes first.
    const std::vector<std::uint32_t> sizes = {32, 16, 24, 48, 64, 256};
    ASSERT_EQ(images.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string what = "image " + std::to_string(i);
        EXPECT_EQ(images[i].width, sizes[i]) << what;
        EXPECT_EQ(images[i].height, sizes[i]) << what;
        EXPECT_EQ(images[i].planes, 1) << what;
        EXPECT_EQ(images[i].bit_count, 32) << what;
        expect_rgba_png(images[i].data, sizes[i], what);
    }
}

TEST(BundleIcons, AreTheFilesOfTheConfiguration) {
    const auto config = quellmarch::config::shell_config();
    for (const std::string& name : config.bundle.bundle_icons)
        EXPECT_TRUE(std::filesystem::is_regular_file(kIcons.parent_path() / name)) << name;
}

TEST(BundleIcons, PngsHaveTheSizesTheirNamesSay) {
    const std::vector<std::pair<std::string, std::uint32_t>> files = {
        {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
    for (const auto& [name, size] : files) expect_rgba_png(read_file(kIcons / name), size, name);
}

TEST(BundleIcons, IcnsIsAContainerOfPngsOfTheirTypesSizes) {
    // PNG-based element types and their pixel sizes.
    const std::map<std::string, std::uint32_t> types = {
        {"icp4", 16},  {"icp5", 32},  {"icp6", 64},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
        {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
    const Bytes file = read_file(kIcons / "icon.icns");
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "icns");
    // The big-endian length in the header must equal the whole file's size.
    EXPECT_EQ(test_support::be32(file, 4), file.size());

    std::size_t offset = 8, elements = 0;
    while (offset < file.size()) {
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(offset),
                               file.begin() + static_cast<std::ptrdiff_t>(offset + 4));
        const std::uint32_t length = test_support::be32(file, offset + 4);
        // A length under 8 would not cover the element's own header, and a length of 0 would keep
        // offset from advancing.
        ASSERT_GE(length, 8u) << type;
        test_support::need(file, offset, length);
        ASSERT_TRUE(types.contains(type)) << "unexpected element " << type;
        expect_rgba_png(std::span(file).subspan(offset + 8, length - 8), types.at(type), type);
        offset += length;
        ++elements;
    }
    // Offset lands exactly on the end only when the element lengths add up to the file size.
    EXPECT_EQ(offset, file.size());
    EXPECT_GE(elements, 3u);
}

}  // namespace
