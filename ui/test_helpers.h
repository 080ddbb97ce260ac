#pragma once
// Helpers shared by the toolkit's tests.

#include "base/panic.h"
#include "ui/canvas/canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orv::testing {

// Runs f and expects a panic with exactly this message.
template <typename F> void expect_panic(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no panic, expected: " << message;
    } catch (const Panic& p) {
        EXPECT_EQ(p.what(), message);
    }
}

// Runs f and expects a panic whose message starts with this text.
template <typename F> void expect_panic_prefix(F&& f, const std::string& prefix) {
    try {
        f();
        ADD_FAILURE() << "no panic, expected one starting: " << prefix;
    } catch (const Panic& p) {
        EXPECT_EQ(std::string(p.what()).substr(0, prefix.size()), prefix);
    }
}

// One parse of the fonts for the whole test program.
inline const std::shared_ptr<FontSet>& shared_fonts() {
    static const std::shared_ptr<FontSet> f = FontSet::load();
    return f;
}

// A canvas over the shared fonts.
inline Canvas make_canvas(uint32_t w, uint32_t h) {
    auto c = Canvas::create(w, h, TextContext(shared_fonts()));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

// R, G, B, A rows of a PNG file; empty when it cannot be read.
inline std::vector<uint8_t> read_png_rgba(const std::string& path, uint32_t& w, uint32_t& h) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    std::vector<uint8_t> out;
    const cairo_format_t format = cairo_image_surface_get_format(s);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
        (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24)) {
        w = uint32_t(cairo_image_surface_get_width(s));
        h = uint32_t(cairo_image_surface_get_height(s));
        const int stride = cairo_image_surface_get_stride(s);
        const uint8_t* d = cairo_image_surface_get_data(s);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = d + y * size_t(stride) + x * 4;
                out.insert(out.end(),
                           {p[2], p[1], p[0], format == CAIRO_FORMAT_RGB24 ? uint8_t(255) : p[3]});
            }
        }
    }
    cairo_surface_destroy(s);
    return out;
}

// Compares the canvas with a golden PNG: 2 levels per channel, and at most `max_share` of the
// pixels beyond that. On failure the actual picture and a diff (differing pixels red) are
// written to the working folder. ORVINTALE_UPDATE_GOLDENS=1 rewrites the golden instead.
inline void expect_golden(const Canvas& canvas, const std::filesystem::path& golden,
                          double max_share) {
    if (const char* u = std::getenv("ORVINTALE_UPDATE_GOLDENS"); u && std::string(u) == "1") {
        ASSERT_TRUE(canvas.write_png(golden.string()).ok());
        GTEST_SKIP() << "golden written: " << golden;
    }
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> want = read_png_rgba(golden.string(), w, h);
    ASSERT_FALSE(want.empty()) << "cannot read " << golden;
    ASSERT_EQ(w, canvas.width());
    ASSERT_EQ(h, canvas.height());
    const std::vector<uint8_t> got = canvas.to_rgba();
    std::vector<uint8_t> marks(size_t(w) * h * 3, 255);
    size_t bad = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        int worst = 0;
        for (int k = 0; k < 4; ++k)
            worst = std::max(worst, std::abs(got[i * 4 + k] - want[i * 4 + k]));
        if (worst > 2) {
            ++bad;
            marks[i * 3] = 255;
            marks[i * 3 + 1] = marks[i * 3 + 2] = 0;
        } else {
            marks[i * 3] = marks[i * 3 + 1] = marks[i * 3 + 2] = uint8_t(200 + got[i * 4] / 5);
        }
    }
    if (double(bad) > max_share * double(size_t(w) * h)) {
        Canvas diff = make_canvas(w, h);
        diff.blit_rgb(marks, w, h, 0, 0);
        const std::string stem = golden.stem().string();
        const std::string out = (std::filesystem::current_path() / (stem + "_diff.png")).string();
        (void)diff.write_png(out);
        (void)canvas.write_png((std::filesystem::current_path() / (stem + "_actual.png")).string());
        FAIL() << bad << " pixels differ from " << golden << "; diff in " << out
               << " (ORVINTALE_UPDATE_GOLDENS=1 rewrites the golden)";
    }
}

} // namespace orv::testing
