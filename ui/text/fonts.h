#pragma once
// The seven embedded fonts and the glyph cache. Fonts are addressed by index everywhere:
// 0 Archivo ExtraCondensed Black, 1 Archivo SemiBold, 2 Archivo Bold, 3 Source Serif 4,
// 4 IBM Plex Mono Regular, 5 IBM Plex Mono Medium, 6 IBM Plex Mono SemiBold.

#include "ui/canvas/rgb.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv {

inline constexpr int FONT_COUNT = 7;
// The largest size in pixels that is rasterised; larger ones give empty glyphs.
inline constexpr float MAX_GLYPH_SIZE = 4096.0f;

// One rasterised glyph: coverage rows top first, placed relative to the pen and the baseline.
struct Glyph {
    std::vector<uint8_t> coverage; // width * height values, 0 empty to 255 full
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t xmin = 0;     // pen to the left column
    int32_t ymin = 0;     // baseline up to the bottom row
    float advance = 0.0f; // unrounded, at the size the glyph was rasterised at
};

struct GlyphKey {
    uint8_t font;
    uint32_t size_tenths;
    char32_t ch;
    bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const noexcept {
        uint64_t h = (uint64_t(k.size_tenths) << 32 | k.ch) * 0x9E3779B97F4A7C15ull;
        return size_t(h ^ (h >> 29) ^ uint64_t(k.font) * 0xC2B2AE3D27D4EB4Full);
    }
};

// The pixel size in tenths, rounded half away from zero and saturated into u32 (NaN gives 0).
uint32_t size_tenths(float size);

// Text style: size in pixels per em, extra pixels between characters, colour, font index, and
// whether the text is upper-cased before measuring and drawing.
struct TextStyle {
    float size = 12.0f;
    float tracking = 0.0f;
    Rgb colour{};
    uint8_t font = 0;
    bool uppercase = false;
};

// The seven parsed faces. Parsing is the expensive part, so one set can serve any number of
// text contexts (one per canvas); it belongs to one thread.
class FontSet {
  public:
    // Parses the embedded fonts; a font that does not parse is a broken build and panics with
    // "bundled font parses" and the reader's error.
    static std::shared_ptr<FontSet> load();
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    struct Metrics {
        float units_per_em = 1000.0f;
        bool has_line_metrics = false;
        float ascender = 0.0f, descender = 0.0f, line_gap = 0.0f;
    };
    const Metrics& metrics(uint8_t font) const;
    // Family and style from the file's own names, for tests and diagnostics.
    std::string face_name(uint8_t font) const;

    // Whether the font maps `ch` to a glyph of its own (not the missing glyph).
    bool has_glyph(uint8_t font, char32_t ch) const;
    Glyph rasterise(uint8_t font, float size, char32_t ch) const;
    // Kerning from the legacy 'kern' table only, in font units; 0 for a pair it does not list.
    float kern_units(uint8_t font, char32_t left, char32_t right) const;

  private:
    struct Impl;
    explicit FontSet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The fonts a canvas draws with, and its glyph cache. The cache only grows; glyph references
// stay valid for the context's life.
class TextContext {
  public:
    explicit TextContext(std::shared_ptr<FontSet> fonts);

    const FontSet& fonts() const { return *fonts_; }
    const std::shared_ptr<FontSet>& shared_fonts() const { return fonts_; }
    size_t cached_glyphs() const { return cache_.size(); }

    // The glyph from the cache; a miss rasterises at the exact size asked for.
    const Glyph& glyph(uint8_t font, float size, char32_t ch);
    float kern(uint8_t font, float size, char32_t left, char32_t right) const;
    float ascent(uint8_t font, float size) const;
    float descent(uint8_t font, float size) const;

    // Text measuring and layout (ui/text/text.cpp).
    float measure(const TextStyle& style, std::string_view text);
    std::vector<std::string> wrap(const TextStyle& style, std::string_view text, float max_width,
                                  unsigned max_lines);
    std::string ellipsize_end(const TextStyle& style, std::string_view text, float max_width);
    std::string ellipsize_middle(const TextStyle& style, std::string_view text, float max_width);
    struct Fit {
        float size;
        std::vector<std::string> lines;
    };
    Fit fit(const TextStyle& style, std::string_view text, float max_width, unsigned max_lines,
            const std::vector<float>& sizes);

  private:
    std::shared_ptr<FontSet> fonts_;
    std::unordered_map<GlyphKey, Glyph, GlyphKeyHash> cache_;
};

// Parses the fonts anew into an independent context with an empty cache.
TextContext load_fonts();

} // namespace orv
