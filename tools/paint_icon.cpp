// Paints the application icon with cairo and writes the icon files of the
// program: the PNGs, the macOS icon container and the Windows icon group.
//
//   paint_icon <output-folder>
//
// The picture is drawn as vector geometry on a 32-unit grid and scaled for each
// size; no font is used (the letter is a path of its own), so the output depends
// only on the cairo, pixman, libpng and zlib versions, not on the machine's fonts.
#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr double kGrid = 32.0;  // the reference size; every coordinate below is on this grid

// The tile: 26 × 26 units, 3 units of margin on every side, corners rounded.
constexpr double kTileOrigin = 3.0;
constexpr double kTileSize = 26.0;
constexpr double kTileRadius = 5.0;
// The tile's edge fades in over this many units (its soft rim); inside the rim the
// tile is an opaque square, 22 × 22 units. At 32 pixels this gives 484 opaque
// pixels (the core, which the hexagon and the letter stay inside), 320 partly
// transparent ones (the rim and the shadow) and 220 fully transparent ones.
constexpr double kTileRimWidth = 2.0;

// The hexagon, standing on a corner, centred on the tile.
constexpr double kCentre = 16.0;
constexpr double kHexRadius = 8.8;
constexpr double kHexLineWidth = 1.3;
constexpr double kDotRadius = 1.55;

struct Colour {
    double r, g, b;
};
constexpr Colour kTileTop{0x12 / 255.0, 0x14 / 255.0, 0x1a / 255.0};
constexpr Colour kTileBottom{0x07 / 255.0, 0x08 / 255.0, 0x0b / 255.0};
constexpr Colour kCyan{0x22 / 255.0, 0xd3 / 255.0, 0xee / 255.0};
constexpr Colour kBlue{0x3b / 255.0, 0x6c / 255.0, 0xf6 / 255.0};
constexpr Colour kViolet{0x8b / 255.0, 0x5c / 255.0, 0xf6 / 255.0};

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    constexpr double quarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -quarter, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, quarter);
    cairo_arc(cr, x + r, y + h - r, r, quarter, 2 * quarter);
    cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

// The tile rect shrunk by `inset` units on every side; the corner radius shrinks
// with it, from the tile's own at the outer edge to none at the opaque core.
void tile_path(cairo_t* cr, double inset) {
    const double radius = kTileRadius * (1 - inset / kTileRimWidth);
    rounded_rect(cr, kTileOrigin + inset, kTileOrigin + inset, kTileSize - 2 * inset, kTileSize - 2 * inset,
                 std::max(radius, 0.0));
}

// A faint shadow cast downwards into the margin: one unit wider than the tile on
// each side and reaching 2.5 units below it. Its alpha (0.03) stays under 10 of 255.
void paint_shadow(cairo_t* cr) {
    constexpr double side = 1.0, below = 2.5, radius = 4.0, alpha = 0.03;
    rounded_rect(cr, kTileOrigin - side, kTileOrigin, kTileSize + 2 * side, kTileSize + below, radius);
    cairo_set_source_rgba(cr, 0, 0, 0, alpha);
    cairo_fill(cr);
}

// The dark tile. Its rim is painted as one ring per device pixel, each ring adding
// opacity, so that the edge is equally soft at every size.
void paint_tile(cairo_t* cr, double scale) {
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, kTileOrigin, 0, kTileOrigin + kTileSize);
    cairo_pattern_add_color_stop_rgb(fill, 0, kTileTop.r, kTileTop.g, kTileTop.b);
    cairo_pattern_add_color_stop_rgb(fill, 1, kTileBottom.r, kTileBottom.g, kTileBottom.b);
    cairo_set_source(cr, fill);

    const int rings = std::max(1, static_cast<int>(std::lround(kTileRimWidth * scale)));
    const double ring_width = kTileRimWidth / rings;
    double covered = 0;  // opacity reached so far
    for (int ring = 0; ring < rings; ++ring) {
        // Opacity wanted in the middle of this ring: rises steeply from the outer edge.
        const double depth = (ring + 0.5) / rings;  // 0 at the outer edge, 1 at the opaque core
        const double target = std::sin(std::numbers::pi / 2 * (0.25 + 0.75 * depth));
        const double alpha = 1 - (1 - target) / (1 - covered);
        tile_path(cr, ring * ring_width);
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, alpha);
        cairo_reset_clip(cr);
        covered = target;
    }
    tile_path(cr, kTileRimWidth);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
}

cairo_pattern_t* hexagon_gradient() {
    cairo_pattern_t* gradient = cairo_pattern_create_linear(kCentre - kHexRadius, kCentre - kHexRadius,
                                                            kCentre + kHexRadius, kCentre + kHexRadius);
    cairo_pattern_add_color_stop_rgb(gradient, 0.00, kCyan.r, kCyan.g, kCyan.b);
    cairo_pattern_add_color_stop_rgb(gradient, 0.30, kCyan.r, kCyan.g, kCyan.b);
    cairo_pattern_add_color_stop_rgb(gradient, 0.65, kBlue.r, kBlue.g, kBlue.b);
    cairo_pattern_add_color_stop_rgb(gradient, 0.90, kViolet.r, kViolet.g, kViolet.b);
    cairo_pattern_add_color_stop_rgb(gradient, 1.00, kViolet.r, kViolet.g, kViolet.b);
    return gradient;
}

// Corner k of the hexagon: 0 is the top, then clockwise (screen coordinates, y down).
std::pair<double, double> hexagon_corner(int k) {
    const double angle = -std::numbers::pi / 2 + k * std::numbers::pi / 3;
    return {kCentre + kHexRadius * std::cos(angle), kCentre + kHexRadius * std::sin(angle)};
}

void paint_hexagon(cairo_t* cr) {
    cairo_pattern_t* gradient = hexagon_gradient();
    cairo_set_source(cr, gradient);
    for (int k = 0; k < 6; ++k) {
        const auto [x, y] = hexagon_corner(k);
        if (k == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_close_path(cr);
    cairo_set_line_width(cr, kHexLineWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);

    // Dots on the top, lower-right and lower-left corners.
    for (int k : {0, 2, 4}) {
        const auto [x, y] = hexagon_corner(k);
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, kDotRadius, 0, 2 * std::numbers::pi);
    }
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
}

// The white capital "Q": a ring and a tail, drawn as a path.
void paint_letter(cairo_t* cr) {
    constexpr double cx = kCentre, cy = kCentre - 0.4;
    constexpr double outer_rx = 4.2, outer_ry = 4.6, stroke = 1.55;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (double shrink : {0.0, stroke}) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, outer_rx - shrink, outer_ry - shrink);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
        cairo_restore(cr);
    }
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

    cairo_move_to(cr, cx + 1.1, cy + 2.0);
    cairo_line_to(cr, cx + 3.9, cy + 5.1);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
}

// The icon at `size` × `size` pixels as RGBA bytes with straight alpha.
Bytes render(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "paint_icon: %s\n", cairo_status_to_string(cairo_surface_status(surface)));
        std::exit(1);
    }
    cairo_t* cr = cairo_create(surface);
    const double scale = size / kGrid;
    cairo_scale(cr, scale, scale);
    paint_shadow(cr);
    paint_tile(cr, scale);
    paint_hexagon(cr);
    paint_letter(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Cairo keeps native-endian, premultiplied ARGB words; undo both.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Bytes rgba(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::uint32_t word;
            std::memcpy(&word, data + y * stride + x * 4, 4);
            const std::uint32_t a = word >> 24;
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            if (a == 0) continue;  // stays 0, 0, 0, 0
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t premultiplied = (word >> (16 - 8 * c)) & 0xff;
                out[c] = static_cast<std::uint8_t>((premultiplied * 255 + a / 2) / a);
            }
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    cairo_surface_destroy(surface);
    return rgba;
}

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// An 8-bit RGBA PNG with no chunks besides the image's own, so the bytes do not
// depend on the time or the machine.
Bytes encode_png(const Bytes& rgba, int size) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fprintf(stderr, "paint_icon: PNG encoding failed\n");
        std::exit(1);
    }
    png_set_write_fn(png, &out, append_png_bytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y)
        png_write_row(png, &rgba[static_cast<std::size_t>(y) * size * 4]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

void put_le16(Bytes& out, unsigned v) {
    out.push_back(v & 0xff);
    out.push_back((v >> 8) & 0xff);
}
void put_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xff);
}
void put_be32(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back((v >> (8 * i)) & 0xff);
}

// The Windows icon group: a directory of PNG-compressed 32-bit images.
Bytes make_ico(const std::map<int, Bytes>& pngs, const std::vector<int>& order) {
    Bytes out;
    put_le16(out, 0);  // reserved
    put_le16(out, 1);  // type: icon
    put_le16(out, static_cast<unsigned>(order.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * order.size());
    for (int size : order) {
        const Bytes& png = pngs.at(size);
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));  // 0 stands for 256
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put_le16(out, 1);   // planes
        put_le16(out, 32);  // bits per pixel
        put_le32(out, static_cast<std::uint32_t>(png.size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (int size : order) out.insert(out.end(), pngs.at(size).begin(), pngs.at(size).end());
    return out;
}

// The macOS icon container with PNG entries, each element typed by its pixel size.
Bytes make_icns(const std::map<int, Bytes>& pngs) {
    const std::vector<std::pair<const char*, int>> elements = {
        {"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256},
        {"ic11", 32},  // 16 × 16 at 2x
        {"ic12", 64},  // 32 × 32 at 2x
        {"ic13", 256},  // 128 × 128 at 2x
    };
    Bytes body;
    for (const auto& [type, size] : elements) {
        const Bytes& png = pngs.at(size);
        body.insert(body.end(), type, type + 4);
        put_be32(body, static_cast<std::uint32_t>(8 + png.size()));
        body.insert(body.end(), png.begin(), png.end());
    }
    Bytes out = {'i', 'c', 'n', 's'};
    put_be32(out, static_cast<std::uint32_t>(8 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "paint_icon: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: paint_icon <output-folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    std::map<int, Bytes> pngs;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) pngs[size] = encode_png(render(size), size);

    const bool written = write_file(folder / "32x32.png", pngs.at(32)) &&
                         write_file(folder / "128x128.png", pngs.at(128)) &&
                         write_file(folder / "128x128@2x.png", pngs.at(256)) &&
                         write_file(folder / "icon.icns", make_icns(pngs)) &&
                         write_file(folder / "icon.ico", make_ico(pngs, {32, 16, 24, 48, 64, 256}));
    return written ? 0 : 1;
}
