/*
 * Loads the embedded font files into FreeType once and serves glyph bitmaps, kerning and line
 * metrics from them. `FontSet::load` opens every file of the seven fonts, sets their variation
 * axes and panics on any failure. After that, each lookup asks `resolve` which of a font's faces
 * maps a character, so a second file fills in characters missing from the first. `rasterise`
 * changes the char size of a face only when it differs from the size last set, which it records in
 * `set_size`. `TextContext` caches bitmaps keyed by font, size in tenths and character, and scales
 * font-unit kerning and metrics by size over units per em.
 */
#include "ui/text/fonts.h"

#include "base/panic.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>

// Declares, for each name, a byte array `name_data` and its length `name_size`. They use C linkage
// so the names refer to unmangled symbols.
#define ORV_EMBEDDED(name)                                                                         \
    extern "C" const unsigned char name##_data[];                                                  \
    extern "C" const uint64_t name##_size;
ORV_EMBEDDED(font_archivo_wdth)
ORV_EMBEDDED(font_archivo_wdth_ext)
ORV_EMBEDDED(font_archivo_600)
ORV_EMBEDDED(font_archivo_700)
ORV_EMBEDDED(font_source_serif_400)
ORV_EMBEDDED(font_source_serif_400_ext)
ORV_EMBEDDED(font_plex_mono_400)
ORV_EMBEDDED(font_plex_mono_500)
ORV_EMBEDDED(font_plex_mono_600)
#undef ORV_EMBEDDED

namespace orv {
namespace {

struct AxisSetting {
    FT_ULong tag;
    double value;
};

constexpr size_t FACES_PER_FONT = 2;

struct FontFile {
    const unsigned char* data;
    const uint64_t* size;
};

// A font is one face, or two files cut from the same face: characters the first lacks are
// taken from the second.
struct FontSource {
    std::array<FontFile, FACES_PER_FONT> files; // data nullptr: no second file
    std::array<AxisSetting, 2> axes;            // tag 0: unused; applied to every file
};

// Packs four characters big-endian, the layout FreeType uses for axis tags. For example,
// 'w','g','h','t' puts 'w' in the top byte.
constexpr FT_ULong tag(char a, char b, char c, char d) {
    return FT_ULong(a) << 24 | FT_ULong(b) << 16 | FT_ULong(c) << 8 | FT_ULong(d);
}

#define ORV_FILE(name)                                                                             \
    FontFile {                                                                                     \
        name##_data, &name##_size                                                                  \
    }
// A null `data` ends the file loops in `load` and `resolve`.
constexpr FontFile NO_FILE{nullptr, nullptr};

// Font 0 is an instance of the variable Archivo: black weight at its narrowest width. Fonts 0
// and 3 come as a Latin file and a Latin Extended file of one face.
const FontSource SOURCES[FONT_COUNT] = {
    {{ORV_FILE(font_archivo_wdth), ORV_FILE(font_archivo_wdth_ext)},
     {{{tag('w', 'g', 'h', 't'), 900.0}, {tag('w', 'd', 't', 'h'), 62.5}}}},
    {{ORV_FILE(font_archivo_600), NO_FILE}, {}},
    {{ORV_FILE(font_archivo_700), NO_FILE}, {}},
    {{ORV_FILE(font_source_serif_400), ORV_FILE(font_source_serif_400_ext)}, {}},
    {{ORV_FILE(font_plex_mono_400), NO_FILE}, {}},
    {{ORV_FILE(font_plex_mono_500), NO_FILE}, {}},
    {{ORV_FILE(font_plex_mono_600), NO_FILE}, {}},
};
#undef ORV_FILE

void check_font_index(uint8_t font) {
    if (font >= FONT_COUNT) panic(fmt::format("font index {} out of range (7 fonts)", font));
}

// Sets the design coordinates of the named axes; other axes keep their defaults.
FT_Error set_axes(FT_Library lib, FT_Face face, const std::array<AxisSetting, 2>& axes) {
    // Only the first entry is checked for tag 0, so an empty `axes` returns at once and does not
    // require the face to be variable.
    if (axes[0].tag == 0) return 0;
    FT_MM_Var* mm = nullptr;
    if (FT_Error e = FT_Get_MM_Var(face, &mm)) return e;
    // Every coordinate starts at the axis default, because `FT_Set_Var_Design_Coordinates` takes a
    // value for all axes at once.
    std::vector<FT_Fixed> coords(mm->num_axis);
    for (FT_UInt i = 0; i < mm->num_axis; ++i) {
        coords[i] = mm->axis[i].def;
        for (const AxisSetting& a : axes) {
            // For example, 62.5 becomes 62.5 * 65536 = 4096000 in 16.16 fixed point.
            if (a.tag == mm->axis[i].tag) coords[i] = FT_Fixed(std::lround(a.value * 65536.0));
        }
    }
    FT_Error e = FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
    // The axis description is released whether or not setting the coordinates failed.
    FT_Done_MM_Var(lib, mm);
    return e;
}

std::string ft_error_text(FT_Error e) {
    const char* s = FT_Error_String(e);
    // `FT_Error_String` can return null, so the code falls back to the numeric error.
    return s ? s : fmt::format("FreeType error {}", e);
}

} // namespace

// Reduces a size to a cache key in tenths. For example, 12.34 gives 123. Sizes that round to the
// same tenth share one cached glyph, which is rendered at whichever exact size asked first. NaN,
// zero and negative sizes give 0, and values of 2^32 or more saturate to `UINT32_MAX`.
uint32_t size_tenths(float size) {
    const float t = std::round(size * 10.0f); // in f32, half away from zero
    if (!(t > 0.0f)) return 0;
    if (t >= 4294967296.0f) return UINT32_MAX;
    return uint32_t(t);
}

struct FontSet::Impl {
    FT_Library lib = nullptr;
    // The first face of each font gives its metrics and its missing glyph; a second one, when
    // present, holds the characters the first lacks.
    std::array<std::array<FT_Face, FACES_PER_FONT>, FONT_COUNT> faces{};
    std::array<Metrics, FONT_COUNT> metrics{};
    std::array<bool, FONT_COUNT> has_kerning{};
    // The size each face is set to, in 26.6 pixels; -1 when unset.
    mutable std::array<std::array<FT_F26Dot6, FACES_PER_FONT>, FONT_COUNT> set_size;

    Impl() {
        for (auto& s : set_size) s.fill(-1);
    }
    ~Impl() {
        for (const auto& font : faces) {
            for (FT_Face f : font) {
                if (f) FT_Done_Face(f);
            }
        }
        if (lib) FT_Done_FreeType(lib);
    }

    // The face that maps `ch` and its glyph index there; the first face and glyph 0 when none
    // does.
    struct Resolved {
        size_t face;
        FT_UInt index;
    };
    // The search stops at the first null face. Glyph index 0 is FreeType's missing glyph, so an
    // index of 0 means "not mapped" here.
    Resolved resolve(uint8_t font, char32_t ch) const {
        for (size_t i = 0; i < FACES_PER_FONT && faces[font][i]; ++i) {
            if (FT_UInt index = FT_Get_Char_Index(faces[font][i], FT_ULong(ch))) return {i, index};
        }
        return {0, 0};
    }
};

FontSet::FontSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontSet::~FontSet() = default;

// Any FreeType failure panics. A face that failed to open is never stored, and one that failed on
// its axes is still stored and is freed by `~Impl`. A font counts as having kerning if any of its
// files has it.
std::shared_ptr<FontSet> FontSet::load() {
    auto impl = std::make_unique<Impl>();
    if (FT_Error e = FT_Init_FreeType(&impl->lib)) {
        panic("bundled font parses: " + ft_error_text(e));
    }
    for (int i = 0; i < FONT_COUNT; ++i) {
        const FontSource& src = SOURCES[i];
        for (size_t k = 0; k < FACES_PER_FONT && src.files[k].data; ++k) {
            FT_Face face = nullptr;
            FT_Error e = FT_New_Memory_Face(impl->lib, src.files[k].data,
                                            FT_Long(*src.files[k].size), 0, &face);
            if (!e) {
                impl->faces[i][k] = face;
                e = set_axes(impl->lib, face, src.axes);
            }
            if (e) panic(fmt::format("bundled font parses: font {}: {}", i, ft_error_text(e)));
            // This line is reached only when `e` is 0, so `face` is non-null.
            if (FT_HAS_KERNING(face)) impl->has_kerning[i] = true;
        }
        const FT_Face face = impl->faces[i][0];
        Metrics& m = impl->metrics[i];
        // A zero units-per-em would cause a division by zero in later scaling, so 1000 is used
        // instead.
        m.units_per_em = face->units_per_EM ? float(face->units_per_EM) : 1000.0f;
        m.has_line_metrics = face->ascender != 0 || face->descender != 0;
        m.ascender = float(face->ascender);
        m.descender = float(face->descender);
        // The descender is negative. For example, height 1200, ascender 900 and descender -250
        // give a gap of 50.
        m.line_gap = float(face->height - face->ascender + face->descender);
    }
    return std::shared_ptr<FontSet>(new FontSet(std::move(impl)));
}

const FontSet::Metrics& FontSet::metrics(uint8_t font) const {
    check_font_index(font);
    return impl_->metrics[font];
}

std::string FontSet::face_name(uint8_t font) const {
    check_font_index(font);
    FT_Face f = impl_->faces[font][0];
    return fmt::format("{} {}", f->family_name ? f->family_name : "?",
                       f->style_name ? f->style_name : "?");
}

Glyph FontSet::rasterise(uint8_t font, float size, char32_t ch) const {
    check_font_index(font);
    Glyph g;
    // 26.6 fixed point. Sizes far beyond any screen give an empty glyph rather than a bitmap
    // of gigabytes.
    const double fixed = std::round(double(size) * 64.0);
    // Fails when `size` is NaN or rounds to less than 1/64 pixel, which also covers negatives.
    if (!(fixed >= 1.0) || size > MAX_GLYPH_SIZE) return g;
    const Impl::Resolved r = impl_->resolve(font, ch);
    FT_Face face = impl_->faces[font][r.face];
    FT_F26Dot6& set = impl_->set_size[font][r.face];
    const FT_F26Dot6 want = FT_F26Dot6(fixed);
    // The face size is set only on a change. On failure it is marked -1, so the next call tries
    // again rather than trusting a stale size.
    if (set != want) {
        // At 72 dpi one point equals one pixel, so `size` is used directly as the pixel size.
        if (FT_Set_Char_Size(face, 0, want, 72, 72)) {
            set = -1;
            return g;
        }
        set = want;
    }
    if (FT_Load_Glyph(face, r.index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER))
        return g;
    FT_GlyphSlot slot = face->glyph;
    // `linearHoriAdvance` is 16.16 and unrounded, so advances stay fractional.
    g.advance = float(double(slot->linearHoriAdvance) / 65536.0);
    const FT_Bitmap& bm = slot->bitmap;
    // Other pixel modes and empty bitmaps, such as a space, keep only the advance.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) return g;
    g.width = bm.width;
    g.height = bm.rows;
    g.xmin = slot->bitmap_left;
    // Converts the bitmap top to its bottom edge with y pointing up. For example, top 10 with 12
    // rows gives -2.
    g.ymin = slot->bitmap_top - int32_t(bm.rows);
    g.coverage.resize(size_t(bm.width) * bm.rows);
    for (unsigned r = 0; r < bm.rows; ++r) {
        // Copies row by row because `pitch` may be wider than `width`, or negative.
        std::memcpy(&g.coverage[size_t(r) * bm.width], bm.buffer + ptrdiff_t(r) * bm.pitch,
                    bm.width);
    }
    return g;
}

bool FontSet::has_glyph(uint8_t font, char32_t ch) const {
    check_font_index(font);
    return impl_->resolve(font, ch).index != 0;
}

float FontSet::kern_units(uint8_t font, char32_t left, char32_t right) const {
    check_font_index(font);
    // Returns unscaled font units. When the two characters resolve to different files, the result
    // is 0.
    if (!impl_->has_kerning[font]) return 0.0f;
    const Impl::Resolved l = impl_->resolve(font, left);
    const Impl::Resolved r = impl_->resolve(font, right);
    FT_Face face = impl_->faces[font][l.face];
    // Pairs only kern within one file.
    if (l.face != r.face || !FT_HAS_KERNING(face)) return 0.0f;
    FT_Vector v{};
    if (FT_Get_Kerning(face, l.index, r.index, FT_KERNING_UNSCALED, &v)) return 0.0f;
    return float(v.x);
}

TextContext::TextContext(std::shared_ptr<FontSet> fonts) : fonts_(std::move(fonts)) {
    if (!fonts_) panic("text context without fonts");
}

const Glyph& TextContext::glyph(uint8_t font, float size, char32_t ch) {
    check_font_index(font);
    // Sizes that differ only below a tenth share this entry.
    GlyphKey key{font, size_tenths(size), ch};
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    return cache_.emplace(key, fonts_->rasterise(font, size, ch)).first->second;
}

float TextContext::kern(uint8_t font, float size, char32_t left, char32_t right) const {
    float units = fonts_->kern_units(font, left, right);
    if (units == 0.0f) return 0.0f;
    // For example, -50 units at 1000 units per em and size 16 gives -0.8.
    return units * (size / fonts_->metrics(font).units_per_em);
}

float TextContext::ascent(uint8_t font, float size) const {
    const FontSet::Metrics& m = fonts_->metrics(font);
    // Without line metrics the ascent is 0.8 of the size and the descent is -0.2 below the
    // baseline.
    if (!m.has_line_metrics) return 0.8f * size;
    return m.ascender / m.units_per_em * size;
}

float TextContext::descent(uint8_t font, float size) const {
    const FontSet::Metrics& m = fonts_->metrics(font);
    if (!m.has_line_metrics) return -0.2f * size;
    return m.descender / m.units_per_em * size;
}

TextContext load_fonts() {
    // Each call parses all the fonts again. Callers that want one shared parse keep the `FontSet`.
    return TextContext(FontSet::load());
}

} // namespace orv
