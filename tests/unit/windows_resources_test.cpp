// The Windows executable's resources, read back from the compiled .res file: the
// version block, the application manifest and the icon group.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "support/image_files.hpp"

namespace {

using test_support::Bytes;
using test_support::le16;
using test_support::le32;

// The language expected on the manifest and on the icon resources; the version block's language is
// not checked.
constexpr std::uint16_t kEnglishUnitedStates = 1033;
// Standard resource type ordinals, defined here because windows.h is not included.
constexpr std::uint16_t RT_ICON = 3;
constexpr std::uint16_t RT_GROUP_ICON = 14;
constexpr std::uint16_t RT_VERSION = 16;
constexpr std::uint16_t RT_MANIFEST = 24;

// Rounds up to a multiple of four, for example 5 to 8 and 8 to 8.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// A resource type or name: an ordinal or a UTF-16 text.
struct ResourceId {
    // Set for an ordinal id, in which case text stays empty; unset for a text id.
    std::optional<std::uint16_t> ordinal;
    std::u16string text;
    bool operator==(const ResourceId&) const = default;
};

// Builds an ordinal id with empty text, so that it compares equal to what read_id returns for the
// same ordinal.
ResourceId ordinal(std::uint16_t value) { return {value, {}}; }

// Collects little-endian 16-bit units up to a zero unit and moves offset past that terminator; for
// "AB" followed by NUL, offset advances by 6.
std::u16string utf16_z(std::span<const std::uint8_t> bytes, std::size_t& offset) {
    std::u16string text;
    for (std::uint16_t unit; (unit = le16(bytes, offset)) != 0; offset += 2) text.push_back(unit);
    offset += 2;
    return text;
}

ResourceId read_id(std::span<const std::uint8_t> bytes, std::size_t& offset) {
    // A 0xFFFF unit marks an ordinal, which sits in the next 16 bits; the whole id takes 4 bytes.
    if (le16(bytes, offset) == 0xFFFF) {
        const std::uint16_t value = le16(bytes, offset + 2);
        offset += 4;
        return ordinal(value);
    }
    // Otherwise the id is inline NUL-terminated UTF-16 text.
    return {std::nullopt, utf16_z(bytes, offset)};
}

struct Resource {
    ResourceId type;
    ResourceId name;
    std::uint16_t language;
    Bytes data;
};

// A .res file: a sequence of RESOURCEHEADER records, each followed by its data,
// both aligned to four bytes. The first record is the empty one that marks the
// file as 32-bit.
std::vector<Resource> parse_res(std::span<const std::uint8_t> file) {
    std::vector<Resource> resources;
    std::size_t offset = 0;
    while (offset < file.size()) {
        // Every record opens with DataSize and then HeaderSize, both 32-bit little-endian.
        const std::uint32_t data_size = le32(file, offset);
        const std::uint32_t header_size = le32(file, offset + 4);
        std::size_t field = offset + 8;
        Resource resource;
        resource.type = read_id(file, field);
        resource.name = read_id(file, field);
        // The header is padded to a 4-byte boundary after the name, before its fixed fields.
        field = align4(field);
        field += 4 + 2;  // DataVersion, MemoryFlags
        resource.language = le16(file, field);
        field += 2 + 4 + 4;  // LanguageId, Version, Characteristics
        // The header length is recomputed from the fields as read and must equal HeaderSize; a
        // misread type or name shows up here.
        if (field - offset != header_size) throw std::runtime_error("inconsistent resource header size");
        test_support::need(file, field, data_size);
        resource.data.assign(file.begin() + static_cast<std::ptrdiff_t>(field),
                             file.begin() + static_cast<std::ptrdiff_t>(field + data_size));
        resources.push_back(std::move(resource));
        // The next record starts at the end of the data, rounded up to four; with a 32-byte header
        // and 5 data bytes at offset 0, the next record starts at 40.
        offset = align4(field + data_size);
    }
    return resources;
}

// One node of a VS_VERSIONINFO tree: wLength, wValueLength, wType, the key,
// padding, the value (bytes, or UTF-16 units when wType is 1), padding, children.
struct VersionNode {
    std::u16string key;
    // 1 marks a text value; anything else is read as binary.
    std::uint16_t type = 0;
    Bytes value;          // a binary value
    std::u16string text;  // a text value, without its terminating NULs
    std::vector<VersionNode> children;
};

VersionNode parse_version_node(std::span<const std::uint8_t> data, std::size_t offset) {
    // wLength covers the whole node, children included, so it fixes where the children end.
    const std::size_t length = le16(data, offset);
    // value_length is taken as a count of UTF-16 units for a text node and as a count of bytes for
    // a binary node.
    const std::uint16_t value_length = le16(data, offset + 2);
    const std::size_t end = offset + length;
    test_support::need(data, offset, length);
    VersionNode node;
    node.type = le16(data, offset + 4);
    std::size_t field = offset + 6;
    node.key = utf16_z(data, field);
    field = align4(field);
    if (node.type == 1) {
        // The loop also stops at the node's end, so an overstated unit count cannot read into the
        // next node.
        for (std::size_t i = 0; i < value_length && field + 2 <= end; ++i, field += 2)
            node.text.push_back(le16(data, field));
        while (!node.text.empty() && node.text.back() == 0) node.text.pop_back();
    } else {
        test_support::need(data, field, value_length);
        node.value.assign(data.begin() + static_cast<std::ptrdiff_t>(field),
                          data.begin() + static_cast<std::ptrdiff_t>(field + value_length));
        field += value_length;
    }
    // Each child starts on a 4-byte boundary and is stepped over by its own wLength; the loop
    // stops at the parent's end.
    for (field = align4(field); field < end; field = align4(field + le16(data, field)))
        node.children.push_back(parse_version_node(data, field));
    return node;
}

std::string narrow(const std::u16string& text) {
    std::string out;
    // Any unit outside ASCII becomes '?', which is enough for comparing with ASCII expectations.
    for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
};

// The start tags of an XML text, in document order, with their attributes; the
// declaration, end tags and comments are skipped. Enough for a manifest.
std::vector<XmlElement> start_tags(const std::string& xml) {
    std::vector<XmlElement> elements;
    // The characters allowed in element and attribute names, including ':' for namespaced names.
    auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '-' || c == '_'; };
    auto skip_space = [&](std::size_t& i) {
        while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
    };
    for (std::size_t i = xml.find('<'); i != std::string::npos; i = xml.find('<', i)) {
        if (xml.compare(i, 4, "<!--") == 0) {
            // The next search for '<' starts inside "-->", which is harmless because that text
            // holds no '<'.
            i = xml.find("-->", i);
            if (i == std::string::npos) throw std::runtime_error("unterminated comment");
            continue;
        }
        ++i;
        // Declarations, end tags and "<!" constructs are skipped; the search resumes at the next
        // '<'.
        if (i < xml.size() && (xml[i] == '?' || xml[i] == '/' || xml[i] == '!')) continue;
        XmlElement element;
        while (i < xml.size() && is_name(xml[i])) element.name += xml[i++];
        // Attributes are read until '>' or the '/' of a self-closing tag.
        for (skip_space(i); i < xml.size() && xml[i] != '>' && xml[i] != '/'; skip_space(i)) {
            std::string name;
            while (i < xml.size() && is_name(xml[i])) name += xml[i++];
            skip_space(i);
            if (name.empty() || i >= xml.size() || xml[i] != '=') throw std::runtime_error("malformed attribute");
            ++i;
            skip_space(i);
            if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) throw std::runtime_error("unquoted attribute");
            // An attribute value ends at the next occurrence of its own opening quote, so it may
            // contain the other quote character.
            const std::size_t close = xml.find(xml[i], i + 1);
            if (close == std::string::npos) throw std::runtime_error("unterminated attribute");
            // A repeated attribute keeps only its last value.
            element.attributes[name] = xml.substr(i + 1, close - i - 1);
            i = close + 1;
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

class WindowsResources : public ::testing::Test {
protected:
    void SetUp() override {
        // The build passes the path of the compiled file; an empty path means it was not built.
        const std::string path = QUELLMARCH_WINDOWS_RES;
        ASSERT_FALSE(path.empty())
            << "The Windows resources were not compiled: x86_64-w64-mingw32-windres was not found when the build "
               "was configured. Install the Debian package binutils-mingw-w64-x86-64 and configure again.";
        resources_ = parse_res(test_support::read_file(path));
    }

    // Returns the first resource with that type ordinal and name; the error names only the type.
    const Resource& find(std::uint16_t type, ResourceId name) const {
        for (const auto& resource : resources_)
            if (resource.type == ordinal(type) && resource.name == name) return resource;
        throw std::runtime_error("no resource of type " + std::to_string(type));
    }

    std::vector<Resource> resources_;
};

TEST_F(WindowsResources, HoldsTheVersionBlockTheManifestAndTheIconGroupOnly) {
    ASSERT_FALSE(resources_.empty());
    // The opening record has type ordinal 0 and no data.
    EXPECT_EQ(resources_.front().type, ordinal(0));  // the empty record that opens a 32-bit .res file
    EXPECT_TRUE(resources_.front().data.empty());

    std::map<std::uint16_t, int> counts;
    // Index 0 is the opening record and is left out of the counts.
    for (std::size_t i = 1; i < resources_.size(); ++i) {
        ASSERT_TRUE(resources_[i].type.ordinal.has_value()) << "a named resource type";
        ++counts[*resources_[i].type.ordinal];
    }
    // Comparing the whole map means that any extra resource type fails the test, not just a
    // missing one.
    EXPECT_EQ(counts, (std::map<std::uint16_t, int>{{RT_ICON, 6}, {RT_GROUP_ICON, 1}, {RT_VERSION, 1}, {RT_MANIFEST, 1}}));
}

TEST_F(WindowsResources, VersionBlock) {
    const Resource& resource = find(RT_VERSION, ordinal(1));
    const VersionNode root = parse_version_node(resource.data, 0);
    EXPECT_EQ(narrow(root.key), "VS_VERSION_INFO");

    // VS_FIXEDFILEINFO
    ASSERT_EQ(root.value.size(), 52u);
    // Thirteen 32-bit fields make up the 52 bytes; field i lies at byte 4 * i.
    const std::vector<std::pair<const char*, std::uint32_t>> fixed = {
        {"dwSignature", 0xFEEF04BD},
        {"dwStrucVersion", 0x00010000},
        {"dwFileVersionMS", 0x00000001},  // 0.1
        {"dwFileVersionLS", 0x00060000},  // 6.0
        {"dwProductVersionMS", 0x00000001},
        {"dwProductVersionLS", 0x00060000},
        {"dwFileFlagsMask", 0x3F},
        {"dwFileFlags", 0},
        {"dwFileOS", 0x00040004},  // VOS_NT_WINDOWS32
        {"dwFileType", 1},         // VFT_APP
        {"dwFileSubtype", 0},
        {"dwFileDateMS", 0},
        {"dwFileDateLS", 0},
    };
    for (std::size_t i = 0; i < fixed.size(); ++i)
        EXPECT_EQ(le32(root.value, 4 * i), fixed[i].second) << fixed[i].first;

    // The string table must come first and the variable table second.
    ASSERT_EQ(root.children.size(), 2u);
    const VersionNode& string_info = root.children[0];
    EXPECT_EQ(narrow(string_info.key), "StringFileInfo");
    ASSERT_EQ(string_info.children.size(), 1u);
    const VersionNode& table = string_info.children[0];
    EXPECT_EQ(narrow(table.key), "000004B0");  // language neutral, Unicode
    std::map<std::string, std::string> strings;
    for (const VersionNode& entry : table.children) {
        EXPECT_EQ(entry.type, 1) << narrow(entry.key);
        EXPECT_TRUE(entry.children.empty());
        strings[narrow(entry.key)] = narrow(entry.text);
    }
    // The count is checked separately because the map would merge duplicate keys.
    EXPECT_EQ(table.children.size(), 5u);
    EXPECT_EQ(strings, (std::map<std::string, std::string>{{"CompanyName", "dovrantel"},
                                                            {"FileDescription", "Quellmarch"},
                                                            {"FileVersion", "0.1.6"},
                                                            {"ProductName", "Quellmarch"},
                                                            {"ProductVersion", "0.1.6"}}));

    const VersionNode& var_info = root.children[1];
    EXPECT_EQ(narrow(var_info.key), "VarFileInfo");
    ASSERT_EQ(var_info.children.size(), 1u);
    const VersionNode& translation = var_info.children[0];
    EXPECT_EQ(narrow(translation.key), "Translation");
    ASSERT_EQ(translation.value.size(), 4u);  // exactly one pair
    // The language and code page of the single pair concatenate in hex to the table key
    // "000004B0".
    EXPECT_EQ(le16(translation.value, 0), 0x0000);
    EXPECT_EQ(le16(translation.value, 2), 0x04B0);
}

TEST_F(WindowsResources, ApplicationManifestDependsOnCommonControlsOnly) {
    const Resource& resource = find(RT_MANIFEST, ordinal(1));
    EXPECT_EQ(resource.language, kEnglishUnitedStates);
    const std::string xml(resource.data.begin(), resource.data.end());

    const std::vector<XmlElement> tags = start_tags(xml);
    std::vector<std::string> elements;
    for (const XmlElement& element : tags) elements.push_back(element.name);
    // The element names must appear in exactly this order.
    EXPECT_EQ(elements, (std::vector<std::string>{"assembly", "dependency", "dependentAssembly", "assemblyIdentity"}));
    // Checked before tags[3] is indexed, so that a shorter list fails rather than reading past the
    // end.
    ASSERT_EQ(tags.size(), 4u);
    // The attributes are compared as a map, so their order in the manifest does not matter.
    EXPECT_EQ(tags[3].attributes, (std::map<std::string, std::string>{{"type", "win32"},
                                                             {"name", "Microsoft.Windows.Common-Controls"},
                                                             {"version", "6.0.0.0"},
                                                             {"processorArchitecture", "*"},
                                                             {"publicKeyToken", "6595b64144ccf1df"},
                                                             {"language", "*"}}));
}

TEST_F(WindowsResources, IconGroupHoldsTheSixPngImagesInOrder) {
    const Resource& group = find(RT_GROUP_ICON, ordinal(32512));
    EXPECT_EQ(group.language, kEnglishUnitedStates);

    // GRPICONDIR, then a 14-byte GRPICONDIRENTRY per image naming its RT_ICON.
    EXPECT_EQ(le16(group.data, 0), 0);
    // idType is 1 for an icon group, and idCount follows.
    EXPECT_EQ(le16(group.data, 2), 1);
    const std::vector<std::uint32_t> sizes = {32, 16, 24, 48, 64, 256};
    ASSERT_EQ(le16(group.data, 4), sizes.size());
    // The data must hold exactly the 6-byte header and one 14-byte entry per image, with nothing
    // after them.
    ASSERT_EQ(group.data.size(), 6 + 14 * sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::size_t entry = 6 + 14 * i;
        const std::string what = "image " + std::to_string(i);
        // A stored width or height of 0 means 256, so the last entry reads 256 for both.
        EXPECT_EQ(group.data[entry] == 0 ? 256u : group.data[entry], sizes[i]) << what;
        EXPECT_EQ(group.data[entry + 1] == 0 ? 256u : group.data[entry + 1], sizes[i]) << what;
        EXPECT_EQ(le16(group.data, entry + 4), 1) << what << ": planes";
        EXPECT_EQ(le16(group.data, entry + 6), 32) << what << ": bits per pixel";

        // Bytes 12 and 13 of the entry give the ordinal name of the RT_ICON resource that holds
        // the image.
        const Resource& image = find(RT_ICON, ordinal(le16(group.data, entry + 12)));
        EXPECT_EQ(image.language, kEnglishUnitedStates) << what;
        // Bytes 8 to 11 of the entry must equal that image's size in bytes.
        EXPECT_EQ(image.data.size(), le32(group.data, entry + 8)) << what;
        const auto header = test_support::png_header(image.data);
        ASSERT_TRUE(header.has_value()) << what << " is not a PNG";
        EXPECT_EQ(header->width, sizes[i]) << what;
        EXPECT_EQ(header->height, sizes[i]) << what;
        EXPECT_EQ(header->bit_depth, 8) << what;
        // PNG colour type 6 with a bit depth of 8 is 8-bit RGBA.
        EXPECT_EQ(header->colour_type, 6) << what << " is not RGBA";
        // Only the first image is compared byte for byte with its source file.
        if (i == 0) {
            EXPECT_EQ(image.data, test_support::read_file(std::filesystem::path(QUELLMARCH_ICONS_DIR) / "32x32.png"))
                << "the 32 x 32 image is not icons/32x32.png";
        }
    }
}

}  // namespace
