/*
 * Shows the save-state slots as three tilted film strips, with a side panel that has a magnifying
 * loupe, the slot's details and its buttons, plus a confirm dialog for deleting a slot. update()
 * turns one frame of input into slot moves, loads, saves or deletes through StatesHost. It
 * hit-tests against `layout`, which the previous draw() filled in, so draw() must run before
 * clicks can land. draw() builds strip images again only when a SlotKey changes, then lays the
 * strips on a cached sheet keyed by canvas size, scroll fraction and strip_renders_, and copies
 * that sheet's rows to the screen. The selection ring, side panel and dialog are drawn on top of
 * the strips.
 */
#include "frontend/screens/states.h"

#include "base/utf8.h"
#include "frontend/desktop/pixels.h"
#include "frontend/screens/draw_helpers.h"
#include "ui/widgets/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace orv {

namespace {

constexpr Rgb FILM = rgb_hex(0x161616);
constexpr Rgb EMPTY_FRAME = rgb_hex(0x222222);
constexpr Rgb EMPTY_TEXT = rgb_hex(0x9C958A);
constexpr Rgb LABEL = rgb_hex(0xCFC6B4);
constexpr Rgb LOUPE_RIM = rgb_hex(0x3A3A3A);
constexpr Rgb LOUPE_DARK = rgb_hex(0x1C1C1C);
constexpr Rgb LOUPE_FACE = rgb_hex(0xE7E0CF);

// STRIP_W × STRIP_H is one strip of three 256×192 frames. The shadow canvas is 24 px larger each
// way so the blurred edge around a strip fits.
constexpr uint32_t STRIP_W = 816, STRIP_H = 250;
constexpr uint32_t SHADOW_W = 840, SHADOW_H = 274;
constexpr float HEADER = 56.0f;
constexpr const char* DASH = "–";

enum class SlotState : uint8_t { Empty, Readable, Unloadable };

// Slots are numbered from 1. Slot 0 wraps `i` to the largest size_t, so it fails the bounds test
// and yields nullptr, the same as an empty slot or one past `slots`.
const app::SlotInfo* slot_info(const StatesView& v, uint8_t slot) {
    const size_t i = size_t(slot) - 1;
    return i < v.slots.size() && v.slots[i] ? &*v.slots[i] : nullptr;
}

SlotState state_of(const app::SlotInfo* info) {
    if (!info) return SlotState::Empty;
    return info->problem ? SlotState::Unloadable : SlotState::Readable;
}

// Brings any slot number into 1..SLOT_COUNT; for example 0 becomes 1.
uint8_t clamp_slot(uint8_t slot) {
    return std::clamp<uint8_t>(slot, 1, uint8_t(app::SLOT_COUNT));
}

// Half-open test: the right and bottom edges are outside, so neighbouring rectangles never both
// claim a point.
bool inside(const RectF& r, float px, float py) {
    return r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h;
}

bool inside(const std::optional<RectF>& r, float px, float py) {
    return r && inside(*r, px, py);
}

bool pressed(const InputSnapshot& in, KeyCode key) {
    return std::find(in.keys_pressed.begin(), in.keys_pressed.end(), key) != in.keys_pressed.end();
}

TextStyle style(float size, uint8_t font, Rgb colour, float tracking = 0.0f, bool upper = false) {
    return TextStyle{size, tracking, colour, font, upper};
}

// Turns the y of a text's top into the baseline y that draw_text expects, by adding the font's
// ascent.
float top(Canvas& c, const TextStyle& s, float t) {
    return t + c.text().ascent(s.font, s.size);
}

void text_centred_on(Canvas& c, float cx, float t, std::string_view text, const TextStyle& s) {
    const float w = c.text().measure(s, text);
    c.draw_text(cx - w / 2.0f, top(c, s, t), text, s);
}

// A pixel past the end of the thumbnail reads as 0. Unloadable slots are shown in grey. The mask
// keeps the value within 15 bits, the range of an RGB555 palette index.
uint16_t thumb_pixel(const app::SlotInfo& info, size_t i) {
    const uint16_t v = i < info.thumbnail.size() ? info.thumbnail[i] : 0;
    return uint16_t((info.problem ? grey555(v) : v) & 0x7FFF);
}

// Rotates a strip about its own centre (408, 125), scales it by `s`, and puts its unturned
// top-left at (40, y). Worked check: the centre maps to x = 408s + 40 and y = 125s + y for any
// angle, so the tilt never moves the centre.
Transform strip_transform(float s, float y, float degrees) {
    const float a = degrees * std::numbers::pi_v<float> / 180.0f;
    const float c = std::cos(a), n = std::sin(a);
    return {s * c,
            -s * n,
            s * n,
            s * c,
            (125 * n + 408 - 408 * c) * s + 40,
            (125 - 408 * n - 125 * c) * s + y};
}

// Strip k's placement on a sheet at a scroll's fraction of a pixel (its rows start at the
// header's lower edge).
Transform sheet_transform(int k, const StatesGeometry& g, float fraction) {
    // The y matches the on-screen y in draw(), k·pitch + 84 − scroll, with HEADER taken off so
    // that sheet row 0 is the first viewport row at the whole-pixel scroll. The middle strip turns
    // +0.3° and the others −0.4°.
    return strip_transform(g.scale, float(k) * g.pitch + 84 - HEADER - fraction,
                           k == 1 ? 0.3f : -0.4f);
}

std::array<float, 2> apply(const Transform& t, float x, float y) {
    return {t.sx * x + t.kx * y + t.tx, t.ky * x + t.sy * y + t.ty};
}

} // namespace

// Builds a cheap fingerprint that changes when anything drawn on a strip changes. An absent slot
// gives the default key. The save time, shifted left 17 bits, is XORed with the file length; a
// time of zero or less adds nothing. The thumbnail hash samples pixel 0 and every 97th pixel after
// it, as h = 31·h + pixel, and an empty thumbnail leaves the hash at its default.
SlotKey SlotKey::of(const std::optional<app::SlotInfo>& slot) {
    if (!slot) return {};
    SlotKey k;
    k.kind = slot->problem ? 1 : 0;
    k.fields_run = slot->fields_run;
    k.play_seconds = slot->play_seconds;
    const int64_t saved = slot->saved.time_since_epoch().count();
    k.stamp = (saved > 0 ? uint64_t(saved) << 17 : 0) ^ slot->file_len;
    const std::vector<uint16_t>& t = slot->thumbnail;
    if (!t.empty()) {
        uint64_t h = t[0];
        for (size_t i = 97; i < t.size(); i += 97) h = 31 * h + t[i];
        k.thumb_hash = h;
    }
    return k;
}

// The side panel is 300 px wide when a 360 px panel plus 124 px of margins would leave the strips
// under 816 px, and 360 px otherwise. Example: W = 1024 gives side 300 and scale
// (1024−124−300)/816 ≈ 0.735; W = 1280 gives side 300 and scale 856/816, clamped to 1.
StatesGeometry states_geometry(float W, float H) {
    StatesGeometry g;
    g.side = W - 124 - 360 < 816 ? 300.0f : 360.0f;
    g.scale = std::clamp((W - 124 - g.side) / 816.0f, 0.3f, 1.0f);
    // Each strip row is 276 px at full scale: the 250 px strip plus a 26 px gap.
    g.pitch = 276.0f * g.scale;
    g.visible = std::max(H - 100.0f, 1.0f);
    // 802 = 2·276 + 250 is the height of all three strip rows at full scale, and 56 adds the top
    // offset. The result is how far the list can scroll beyond the visible height, never below 0.
    g.max_scroll = std::max(0.0f, 802.0f * g.scale + 56.0f - g.visible);
    g.column = W - 40 - g.side;
    return g;
}

// Below 1 MiB the size rounds up to whole KB and is at least 1, so 0 gives "1 KB" and 1500 gives
// "2 KB". Exact MiB multiples print with no decimals; other sizes get one decimal, so 1572864
// gives "1.5 MB".
std::string size_text(uint64_t b) {
    constexpr uint64_t MIB = 1048576;
    if (b < MIB) return fmt::format("{} KB", std::max<uint64_t>(1, (b + 1023) / 1024));
    if (b % MIB == 0) return fmt::format("{} MB", b / MIB);
    return fmt::format("{:.1f} MB", double(b) / double(MIB));
}

// Durations up to 3599 s print as m:ss, so 75 gives "1:15". From one hour on they print as
// h:mm:ss, so 3600 gives "1:00:00".
std::string play_time_text(uint64_t t) {
    if (t <= 3599) return fmt::format("{}:{:02}", t / 60, t % 60);
    return fmt::format("{}:{:02}:{:02}", t / 3600, (t / 60) % 60, t % 60);
}

// Deletes each state file found for the slot together with its .png sibling. A file that is
// already gone (ENOENT) is not an error. The first other failure returns an error naming the path,
// and files removed before it stay removed. Returns true only if at least one state file was
// found.
Result<bool> delete_slot_files(const std::filesystem::path& image, uint8_t slot,
                               const std::optional<app::CartridgeHeader>& header) {
    const std::vector<std::filesystem::path> states = app::find_slot_files(image, slot, header).all;
    for (const std::filesystem::path& state : states) {
        for (const std::filesystem::path& p :
             {state, std::filesystem::path(state).replace_extension("png")}) {
            if (std::remove(p.c_str()) != 0 && errno != ENOENT) {
                return Error(fmt::format("deleting {}: {}", p.string(), std::strerror(errno)));
            }
        }
    }
    return !states.empty();
}

// The selection ring's drawing is parsed once per screen. The starting slot is clamped into range.
StatesScreen::StatesScreen(uint8_t s) : ring(Drawing::parse(SELECTION_RING_DRAWING)) {
    slot = clamp_slot(s);
}

uint8_t StatesScreen::chosen() const {
    return clamp_slot(slot);
}

// ---- input ----------------------------------------------------------------------------------

Result<StatesOutcome> StatesScreen::update(const StatesView& v, const InputSnapshot& in,
                                           StatesHost& host) {
    // The pointer is kept for draw_loupe, which reads it during the draw that follows.
    pointer[0] = in.mouse[0];
    pointer[1] = in.mouse[1];
    const float px = pointer[0], py = pointer[1];

    // While the dialog is open, every input goes to it and nothing reaches the slot list.
    if (dialog != DIALOG_CLOSED) {
        uint8_t f = dialog;
        // Hovering a dialog button moves the focus onto it, so a click and Enter agree on which
        // button is meant.
        if (inside(layout.dialog_delete, px, py)) {
            f = DIALOG_DELETE;
        } else if (inside(layout.dialog_keep, px, py)) {
            f = DIALOG_KEEP;
        }
        bool closed = false, erase = false;
        for (MenuAction a : in.menu_actions) {
            if (a == MenuAction::MenuUp || a == MenuAction::MenuDown || a == MenuAction::MenuLeft ||
                a == MenuAction::MenuRight) {
                // Each arrow flips the focus's low bit, so an even number of arrows in one frame
                // leaves the focus where it was.
                f ^= 1;
            } else if (a == MenuAction::MenuConfirm) {
                // Only the first Confirm or Back in a frame counts; any actions after it are
                // ignored.
                closed = true;
                erase = f == DIALOG_DELETE;
                break;
            } else if (a == MenuAction::MenuBack) {
                closed = true;
                break;
            }
        }
        // Keys are checked only if no menu action closed the dialog. Enter behaves like Confirm:
        // it deletes only when Delete has the focus.
        if (!closed && pressed(in, KeyCode::Escape)) {
            closed = true;
        } else if (!closed && pressed(in, KeyCode::Enter)) {
            closed = true;
            erase = f == DIALOG_DELETE;
        }
        // Click targets come from the rectangles draw_dialog recorded in the last frame.
        if (!closed && in.mouse_clicked) {
            if (inside(layout.dialog_delete, px, py)) {
                closed = erase = true;
            } else if (inside(layout.dialog_keep, px, py)) {
                closed = true;
            }
        }
        dialog = closed ? DIALOG_CLOSED : f;
        if (erase) {
            // Deletes `dialog_slot`, the slot the dialog was opened for, not whatever slot is
            // selected now.
            remove(host);
            return StatesOutcome::Stay;
        }
    } else {
        // The grid is rows 1–3, 4–6 and 7–8. Up moves 3 back, except from row 1. Down moves 3
        // forward from slots 1–4, goes from 5 or 6 to 8, and leaves 7 and 8 where they are. Left
        // and right wrap between 1 and 8.
        uint8_t r = chosen();
        for (MenuAction a : in.menu_actions) {
            uint8_t to = r;
            switch (a) {
            case MenuAction::MenuUp: to = r >= 4 ? r - 3 : r; break;
            case MenuAction::MenuDown: to = r <= 4 ? r + 3 : (r <= 6 ? 8 : r); break;
            case MenuAction::MenuLeft: to = r == 1 ? 8 : r - 1; break;
            case MenuAction::MenuRight: to = r == 8 ? 1 : r + 1; break;
            case MenuAction::MenuConfirm:
                // Confirm on an empty or unloadable slot does nothing. `continue` skips the slot
                // update below.
                if (state_of(slot_info(v, r)) == SlotState::Readable) return load(v, host);
                continue;
            case MenuAction::MenuBack: return StatesOutcome::Leave;
            default: continue;
            }
            r = to;
            slot = r;
            // Asks draw() to scroll until the new selection is in view.
            scroll_to_slot = true;
        }
        // The state is read after this frame's moves, so F7 acts on the slot the arrows ended on.
        const SlotState state = state_of(slot_info(v, r));
        bool keys_done = false;
        if (pressed(in, KeyCode::F7) && state == SlotState::Readable) return load(v, host);
        if (pressed(in, KeyCode::F5) && v.game_running) return save(host);
        // Opening the dialog takes over the rest of the frame: scrolling and clicks are skipped.
        if (pressed(in, KeyCode::Delete)) {
            open_dialog(v);
            keys_done = true;
        }
        if (!keys_done) {
            // Each wheel step scrolls 60 px, and only while the pointer is over the strips.
            // Scrolling by hand stops the automatic scroll to the selection.
            if (in.wheel != 0 && inside(layout.viewport, px, py)) {
                scroll -= 60.0f * in.wheel;
                scroll_to_slot = false;
            }
            if (in.mouse_clicked) {
                bool on_frame = false;
                // Frames are hit only inside the viewport, because scrolled frames can lie under
                // the header or footer.
                if (inside(layout.viewport, px, py)) {
                    for (size_t i = 0; i < layout.frames.size(); ++i) {
                        if (inside(layout.frames[i], px, py)) {
                            slot = uint8_t(i + 1);
                            scroll_to_slot = true;
                            on_frame = true;
                            break;
                        }
                    }
                }
                if (!on_frame) {
                    // These rectangles exist only if the last draw_side drew them. The Load button
                    // always has one, even when greyed, so the slot state is checked here again.
                    if (inside(layout.load_button, px, py)) {
                        if (state == SlotState::Readable) return load(v, host);
                    } else if (inside(layout.save_over_button, px, py)) {
                        if (v.game_running) return save(host);
                    } else if (inside(layout.delete_link, px, py)) {
                        open_dialog(v);
                    }
                }
            }
        }
    }
    // This test uses the dialog state as the code above left it for this frame.
    if (dialog == DIALOG_CLOSED && pressed(in, KeyCode::Escape)) return StatesOutcome::Leave;
    return StatesOutcome::Stay;
}

void StatesScreen::open_dialog(const StatesView& v) {
    // An empty slot has nothing to delete, so no dialog opens.
    if (state_of(slot_info(v, chosen())) == SlotState::Empty) return;
    // The focus starts on Keep, so a stray Enter never deletes.
    dialog = DIALOG_KEEP;
    // The slot is fixed when the dialog opens, so the dialog's text and the deletion both refer to
    // it even if the selection changes.
    dialog_slot = chosen();
}

Result<StatesOutcome> StatesScreen::load(const StatesView&, StatesHost& host) {
    slot = chosen();
    Result<SlotLoad> r = host.load_slot(slot);
    // A host error goes back to the caller. A load that ran but did not succeed only prints its
    // problem, and the screen stays.
    if (!r) return std::move(r).error();
    if (r->loaded) {
        fmt::print("state loaded from slot {}\n", slot);
        std::fflush(stdout);
        return StatesOutcome::Loaded;
    }
    if (r->problem) fmt::print(stderr, "state load failed: {}\n", *r->problem);
    return StatesOutcome::Stay;
}

StatesOutcome StatesScreen::save(StatesHost& host) {
    slot = chosen();
    // "state saved to slot {}" comes from the host once the file is on the disk.
    if (Result<void> r = host.save_slot(slot); !r) {
        fmt::print(stderr, "state save failed: {}\n", r.error());
    }
    return StatesOutcome::Stay;
}

void StatesScreen::remove(StatesHost& host) {
    slot = chosen();
    // The host returns false when there was nothing to delete, so the "deleted" message prints
    // only when files were found.
    Result<bool> r = host.delete_slot(dialog_slot);
    if (!r) {
        fmt::print(stderr, "{}\n", r.error());
    } else if (*r) {
        fmt::print("deleted slot {}\n", dialog_slot);
        std::fflush(stdout);
    }
}

// ---- drawing --------------------------------------------------------------------------------

void StatesScreen::render_strips(Canvas& canvas, const StatesView& v) {
    // One key per slot. An empty slot gets the default key, so filling or emptying a slot also
    // triggers a rebuild.
    std::vector<SlotKey> keys(app::SLOT_COUNT);
    for (uint8_t n = 1; n <= app::SLOT_COUNT; ++n) {
        const app::SlotInfo* info = slot_info(v, n);
        keys[n - 1] = info ? SlotKey::of(*info) : SlotKey{};
    }
    // The strips are rebuilt only when a key differs or no strip exists, for example after the
    // strip canvas could not be created.
    if (!strips.empty() && strip_keys == keys) return;
    // This counter is part of every sheet's AreaKey, so each rebuild makes the cached sheets
    // stale.
    ++strip_renders_;
    strip_keys = std::move(keys);
    strips.clear();
    if (!strip_canvas) {
        // Its own glyph cache over the screen's parsed fonts.
        auto made = Canvas::create(STRIP_W, STRIP_H, TextContext(canvas.text().shared_fonts()));
        // If the canvas cannot be created, `strips` stays empty, so the next call tries again.
        if (!made) return;
        strip_canvas.emplace(std::move(made).value());
    }
    Canvas& c = *strip_canvas;
    const Theme& t = THEME;
    const TextStyle label = style(10.5f, 4, LABEL);
    const auto palette = rgb555_colours();
    indices_.resize(app::THUMB_PIXELS);
    for (int i = 0; i < 3; ++i) {
        c.clear_transparent();
        c.fill_rounded_rect(0, 0, float(STRIP_W), float(STRIP_H), {2, 2, 2, 2}, FILM);
        // The sprocket holes are 12×8 px, spaced 30 px apart from x = 9 to x = 789, which gives 27
        // along each edge.
        for (float x = 9; x + 12 <= 810; x += 30) {
            c.fill_rounded_rect(x, 5, 12, 8, {1.5f, 1.5f, 1.5f, 1.5f}, t.paper);
            c.fill_rounded_rect(x, 237, 12, 8, {1.5f, 1.5f, 1.5f, 1.5f}, t.paper);
        }
        for (int j = 0; j < 3; ++j) {
            const int n = 3 * i + j;
            // Slots 1–8 fill the three strips 3, 3, 2, so the last strip stops after two frames.
            if (n > 7) break;
            // Frames are 268 px apart: a 256 px frame plus a 12 px gap, starting 12 px in.
            const float x = 268.0f * float(j) + 12;
            const app::SlotInfo* info = slot_info(v, uint8_t(n + 1));
            std::string middle, right;
            if (!info) {
                c.fill_rect(x, 18, 256, 192, EMPTY_FRAME);
                text_centred_on(c, x + 128, 92, "EMPTY", style(22, 0, EMPTY_TEXT, 0.3f, true));
                text_centred_on(c, x + 128, 120, "F5 saves here", style(10.5f, 4, EMPTY_TEXT));
                middle = fmt::format("FR {}", DASH);
                right = DASH;
            } else {
                // The frame is filled black first, then the thumbnail is drawn on it through the
                // RGB555 palette at 1:1.
                c.fill_rect(x, 18, 256, 192, Rgb{});
                for (size_t p = 0; p < app::THUMB_PIXELS; ++p) {
                    indices_[p] = int16_t(thumb_pixel(*info, p));
                }
                c.blit_indexed(indices_, app::THUMB_WIDTH, app::THUMB_HEIGHT, palette, int32_t(x),
                               18, 1);
                if (info->problem) {
                    middle = "CAN'T LOAD";
                    // An unloadable slot shows its play time only when that time is nonzero.
                    right = info->play_seconds ? play_time_text(info->play_seconds) : DASH;
                } else {
                    middle = fmt::format("FR {}", group_digits(info->fields_run));
                    right = play_time_text(info->play_seconds);
                }
            }
            // A small triangle marks the label row. In that row the slot number sits at the left,
            // `middle` is centred on the frame, and `right` is aligned to the frame's right edge.
            Path tri;
            tri.segments = {{PathSegment::Move, {x + 1, 218.5f}},
                            {PathSegment::Line, {x + 6, 222}},
                            {PathSegment::Line, {x + 1, 225.5f}},
                            {PathSegment::Close, {}}};
            c.fill_path(tri, LABEL);
            const float base = top(c, label, 216);
            c.draw_text(x + 11, base, fmt::format("{}", n + 1), label);
            text_centred_on(c, x + 128, 216, middle, label);
            c.draw_text(x + 256 - c.text().measure(label, right), base, right, label);
        }
        StripImage img;
        img.width = STRIP_W;
        img.height = STRIP_H;
        // Copies 4 bytes per pixel from the strip canvas, which is reused for the next strip.
        img.pixels.assign(c.pixels(), c.pixels() + size_t(STRIP_W) * STRIP_H * 4);
        strips.push_back(std::move(img));
    }
    // Each strip on its shadow, 3 px right and 6 px down of it, so a frame places one image a
    // strip.
    films_.clear();
    // With no shadow canvas, films_ stays empty and nothing is placed.
    if (!shadow) return;
    if (!film_canvas_) {
        auto made = Canvas::create(SHADOW_W, SHADOW_H, TextContext(canvas.text().shared_fonts()));
        if (!made) return;
        film_canvas_.emplace(std::move(made).value());
    }
    for (const StripImage& strip : strips) {
        film_canvas_->clear_transparent();
        film_canvas_->draw_pixmap(shadow->pixmap(), 0, 0);
        film_canvas_->draw_pixmap(strip.pixmap(), 9, 6);
        StripImage film;
        film.width = SHADOW_W;
        film.height = SHADOW_H;
        film.pixels.assign(film_canvas_->pixels(),
                           film_canvas_->pixels() + size_t(SHADOW_W) * SHADOW_H * 4);
        films_.push_back(std::move(film));
    }
}

// Returns the sheet to copy, its first row and a 0–255 weight for blending that row with the next
// one.
StatesScreen::StripArea StatesScreen::place_strips(Canvas& canvas, const StatesGeometry& g) {
    // Placing the turned strips is the costly part of a frame, so the whole scrollable area is
    // placed once on a sheet and a scroll by whole pixels only copies other rows of it. While the
    // scroll moves by fractions of a pixel, each frame mixes two neighbouring rows of the sheet
    // used last; a fraction that stays for a second frame gets a sheet placed for it, so a
    // resting picture is always the strips placed at its very scroll.
    const float whole = std::floor(scroll);
    const float fraction = scroll - whole;
    // The key holds the canvas size, the sub-pixel part of the scroll and the strip build counter.
    // A whole-pixel scroll alone never changes it.
    const AreaKey key{canvas.width(), canvas.height(), fraction, strip_renders_};
    // `resting` is true when the key is the same as last frame's, meaning the fraction has held
    // for two frames.
    const bool resting = last_area_ == key;
    last_area_ = key;
    // Clamps a row into the sheet, so a scroll outside the sheet's range cannot read past its end.
    const auto row = [](const Canvas& sheet, double r) {
        return uint32_t(std::clamp(r, 0.0, double(sheet.height() - 1)));
    };
    Sheet* sheet = &sheets_[0];
    Sheet* near = nullptr;
    // One pass finds an exact match, the most recently used sheet that differs only in fraction
    // (`near`), and the least recently used sheet, which gets replaced if a new sheet is needed.
    for (Sheet& other : sheets_) {
        if (other.key == key && other.canvas) {
            other.used = ++sheet_uses_;
            return {&*other.canvas, row(*other.canvas, whole), 0};
        }
        if (other.key && other.canvas && other.key->width == key.width &&
            other.key->height == key.height && other.key->strip_renders == key.strip_renders &&
            (!near || other.used > near->used)) {
            near = &other;
        }
        if (other.used < sheet->used) sheet = &other;
    }
    if (near && !resting) {
        // Sheet row r shows the scroll r plus the sheet's fraction.
        const double at = double(scroll) - double(near->key->fraction);
        double first = std::floor(at);
        uint32_t weight = uint32_t(std::lround((at - first) * 256));
        // A fraction that rounds up to 256 becomes the next row at weight 0.
        if (weight == 256) weight = 0, first += 1;
        near->used = ++sheet_uses_;
        return {&*near->canvas, row(*near->canvas, first), weight};
    }
    ++area_renders_;
    // The key is cleared first, so a sheet whose resize fails is never matched later under its old
    // key.
    sheet->key.reset();
    // One row for each visible line at every whole scroll, plus one more for the blend's second
    // row.
    const uint32_t rows = uint32_t(g.visible) + uint32_t(g.max_scroll) + 1;
    if (!sheet->canvas) {
        auto made = Canvas::create(canvas.width(), rows, TextContext(canvas.text().shared_fonts()));
        if (!made) return {};
        sheet->canvas.emplace(std::move(made).value());
    } else if (!sheet->canvas->resize(canvas.width(), rows)) {
        // On failure no area is returned, and draw() falls back to turning the films directly onto
        // the screen.
        sheet->canvas.reset();
        return {};
    }
    Canvas& c = *sheet->canvas;
    c.clear(THEME.paper);
    for (size_t k = 0; k < 3 && k < films_.size(); ++k) {
        // A film's strip sits at (9, 6) inside it, so drawing the film at (−9, −6) puts the strip
        // at the origin the transform expects.
        c.draw_pixmap(films_[k].pixmap(), -9, -6, sheet_transform(int(k), g, fraction));
    }
    sheet->key = key;
    sheet->used = ++sheet_uses_;
    return {&c, row(c, whole), 0};
}

void StatesScreen::draw_ring(Canvas& canvas, float cx, float cy, float s) {
    // At about full scale the ring's vector drawing is placed directly, centred on its 320×284
    // box.
    if (std::abs(s - 1.0f) < 0.001f) {
        canvas.draw_drawing(ring.shapes, cx - 160, cy - 142);
        return;
    }
    // The ring never changes: drawn once at its own size, then only placed.
    if (!ring_canvas_) {
        auto made = Canvas::create(320, 284, TextContext(canvas.text().shared_fonts()));
        if (!made) return;
        ring_canvas_.emplace(std::move(made).value());
        ring_canvas_->draw_drawing(ring.shapes, 0, 0);
        ++ring_renders_;
    }
    canvas.draw_pixmap(ring_canvas_->pixmap(), 0, 0,
                       Transform{s, 0, 0, s, cx - 160 * s, cy - 142 * s});
}

void StatesScreen::draw_loupe(Canvas& canvas, const app::SlotInfo& info, float cx, float cy,
                              float r) {
    // (u, v) is the thumbnail pixel shown at the lens centre. It defaults to the middle of the
    // 256×192 thumbnail.
    const RectF& f = layout.frames[chosen() - 1];
    float u = 128, v = 96;
    const float px = pointer[0], py = pointer[1];
    if (inside(layout.viewport, px, py) && inside(f, px, py) && f.w > 0) {
        u = (px - f.x) * 256 / f.w;
        // Both axes divide by the frame's width because the frame keeps the thumbnail's 4:3 shape,
        // so 256 / f.w equals 192 / f.h.
        v = (py - f.y) * 256 / f.w;
    }
    // The lens shows the thumbnail at 3×, so `h` is the lens radius in thumbnail pixels. The clamp
    // keeps the lens within the thumbnail, and a lens wider than the thumbnail stays centred.
    // Example: r = 125 gives h ≈ 41.7 and u within 41.7–214.3.
    const float h = r / 3;
    u = std::clamp(u, std::min(h, 128.0f), std::max(256 - h, 128.0f));
    v = std::clamp(v, std::min(h, 96.0f), std::max(192 - h, 96.0f));
    // Thumbnail pixel (u, v) lands on the lens centre, and each thumbnail pixel covers 3×3 screen
    // pixels.
    const float ox = std::round(cx - 3 * u), oy = std::round(cy - 3 * v);

    const Canvas::Bounds b = canvas.visible();
    // The lens box, one extra pixel on the right and bottom, cut to the canvas's visible bounds.
    const int64_t x0 = std::max<int64_t>(int64_t(std::floor(cx - r)), b.x0);
    const int64_t y0 = std::max<int64_t>(int64_t(std::floor(cy - r)), b.y0);
    const int64_t x1 = std::min<int64_t>(int64_t(std::ceil(cx + r)) + 1, b.x1);
    const int64_t y1 = std::min<int64_t>(int64_t(std::ceil(cy + r)) + 1, b.y1);
    if (x0 >= x1 || y0 >= y1) return;
    // Per column the thumbnail column under it (-1 outside) and the squared distance across.
    const size_t w = size_t(x1 - x0);
    loupe_columns_.resize(w);
    for (size_t col = 0; col < w; ++col) {
        const float x = float(x0 + int64_t(col));
        const int64_t tx = int64_t(std::floor((x - ox) / 3));
        const float dx = x + 0.5f - cx;
        loupe_columns_[col] = {tx < 0 || tx > 255 ? -1 : int32_t(tx), dx * dx};
    }
    loupe_.resize(w * 3);
    const auto palette = rgb555_colours();
    const uint8_t* src = canvas.pixels();
    const size_t stride = size_t(canvas.width()) * 4;
    for (int64_t y = y0; y < y1; ++y) {
        const int64_t ty = int64_t(std::floor((float(y) - oy) / 3));
        const float dy = float(y) + 0.5f - cy;
        // Rows outside the thumbnail or the lens are left untouched.
        if (ty < 0 || ty > 191 || std::abs(dy) >= r) continue;
        // Only the columns the lens covers on this row change.
        const float half = std::sqrt(r * r - dy * dy) + 1;
        const int64_t lo = std::max<int64_t>(int64_t(std::floor(cx - half)), x0);
        const int64_t hi = std::min<int64_t>(int64_t(std::ceil(cx + half)) + 1, x1);
        if (lo >= hi) continue;
        const uint8_t* old = src + size_t(y) * stride + size_t(lo) * 4; // B, G, R, A
        for (int64_t x = lo; x < hi; ++x, old += 4) {
            uint8_t* out = &loupe_[size_t(x - lo) * 3];
            // The existing BGRA pixel is copied as RGB first, so pixels the lens skips are written
            // back unchanged.
            out[0] = old[2], out[1] = old[1], out[2] = old[0];
            const LoupeColumn& column = loupe_columns_[size_t(x - x0)];
            if (column.tx < 0) continue;
            const float d = std::sqrt(column.dx2 + dy * dy);
            if (d > r) continue;
            // The lens coverage fades over the last pixel before the rim. Example: a distance of r
            // − 0.5 gives a = 127, half thumbnail and half what was there before.
            const uint32_t a = uint32_t(255 * std::clamp(r - d, 0.0f, 1.0f));
            if (a == 0) continue;
            const uint32_t colour = palette[thumb_pixel(info, size_t(ty * 256 + column.tx))];
            // The palette packs each colour as 0xRRGGBB.
            const uint32_t cr = colour >> 16 & 0xFF, cg = colour >> 8 & 0xFF, cb = colour & 0xFF;
            if (a == 255) {
                out[0] = uint8_t(cr), out[1] = uint8_t(cg), out[2] = uint8_t(cb);
            } else {
                out[0] = uint8_t((cr * a + out[0] * (255 - a)) / 255);
                out[1] = uint8_t((cg * a + out[1] * (255 - a)) / 255);
                out[2] = uint8_t((cb * a + out[2] * (255 - a)) / 255);
            }
        }
        // Each row is written back separately, covering only the span that changed.
        canvas.blit_rgb(loupe_, uint32_t(hi - lo), 1, int32_t(lo), int32_t(y));
    }
}

void StatesScreen::draw(Canvas& c, const StatesView& v) {
    const Theme& t = THEME;
    const float W = float(c.width()), H = float(c.height());
    c.set_clip(std::nullopt);
    c.clear(t.paper);
    const StatesGeometry g = states_geometry(W, H);
    const float s = g.scale;

    // Strip row k's top, in scroll terms, sits at k·pitch + 28, because rows start 84 px down and
    // the viewport starts at 56. `lo` is the least scroll that shows the strip's bottom with a 24
    // px margin, and `hi` is the most that shows its top with one; row 0 uses 0 so the list starts
    // at its top. Example: visible 500, s = 1, k = 2 gives lo 354 and hi 556, so a scroll of 0
    // moves to 354. If the window is too short, hi < lo and the top wins.
    if (scroll_to_slot) {
        const int k = (chosen() - 1) / 3;
        const float y = float(k) * g.pitch + 28;
        const float lo = y + 250 * s + 24 - g.visible;
        const float hi = k == 0 ? 0.0f : y - 24;
        scroll = hi < lo ? hi : std::min(hi, std::max(lo, scroll));
    }
    scroll = std::min(g.max_scroll, std::max(0.0f, scroll));

    if (!shadow) {
        auto made = Canvas::create(SHADOW_W, SHADOW_H, TextContext(c.text().shared_fonts()));
        if (made) {
            shadow.emplace(std::move(made).value());
            // Six nested rectangles, each blended at alpha 6 and each 2 px smaller than the last,
            // stack towards the middle to make a soft shadow edge.
            for (float k = 10; k >= 0; k -= 2) {
                shadow->blend_rect(12 - k, 12 - k, 816 + 2 * k, 250 + 2 * k, Rgb{}, 6);
            }
        }
    }
    render_strips(c, v);

    StatesLayout lay;
    lay.viewport = {0, HEADER, W, g.visible};
    // Frame hit rectangles come from the same transforms used to draw the strips: each frame's
    // centre goes through the tilt, and the box is the scaled 256×192 size around it.
    for (int k = 0; k < 3; ++k) {
        const float y = float(k) * g.pitch + 84 - scroll;
        const Transform tr = strip_transform(s, y, k == 1 ? 0.3f : -0.4f);
        for (int j = 0; j < 3 && 3 * k + j <= 7; ++j) {
            const auto [cx, cy] = apply(tr, 140.0f + 268.0f * float(j), 114);
            lay.frames[size_t(3 * k + j)] = {cx - 128 * s, cy - 96 * s, 256 * s, 192 * s};
        }
    }
    const StripArea area = place_strips(c, g);
    c.set_clip(ClipRect{0, int32_t(HEADER), int32_t(W), int32_t(g.visible)});
    if (area.sheet) {
        const PixmapRef all = area.sheet->pixmap();
        // Starts the copy at the sheet's `first` row and blends each row with the next one by
        // `area.weight`.
        c.copy_pixmap_between_rows(
            {all.pixels + size_t(area.first) * all.width * 4, all.width, all.height - area.first},
            area.weight, 0, int32_t(HEADER));
    } else {
        for (size_t k = 0; k < 3 && k < films_.size(); ++k) {
            const float y = float(k) * g.pitch + 84 - scroll;
            c.draw_pixmap(films_[k].pixmap(), -9, -6, strip_transform(s, y, k == 1 ? 0.3f : -0.4f));
        }
    }
    // These are stored here because update() in the next frame and draw_loupe() in draw_side below
    // both need this frame's frames and viewport.
    layout.frames = lay.frames;
    layout.viewport = lay.viewport;
    {
        const RectF& f = lay.frames[chosen() - 1];
        // The ring is drawn while the viewport clip is still set, so it never covers the header.
        draw_ring(c, f.x + f.w / 2, f.y + f.h / 2, s);
    }
    c.set_clip(std::nullopt);

    // Header and footer.
    size_t filled = 0;
    uint64_t bytes = 0;
    for (uint8_t n = 1; n <= app::SLOT_COUNT; ++n) {
        if (const app::SlotInfo* info = slot_info(v, n)) {
            ++filled;
            bytes += info->file_len;
        }
    }
    draw_header(
        c, "03", "Save states", v.name,
        HeaderStatus{fmt::format("{} of {} slots · {}", filled, app::SLOT_COUNT, size_text(bytes)),
                     true},
        t);
    std::vector<HintGroup> hints = {{{"←", "→"}, "Choose"}, {{"F7"}, "Load"}};
    // The F5 hint appears only while a game runs, the same condition update() uses for F5.
    if (v.game_running) hints.push_back({{"F5"}, "Save over"});
    hints.push_back({{"Del"}, "Delete"});
    draw_footer(c, hints, RightHint{"Z", "Back"}, t);

    // Every clickable rectangle is cleared before drawing, and each is set again only if its
    // control is drawn this frame, so update() never hits a control that is not on screen.
    layout.load_button.reset();
    layout.save_over_button.reset();
    layout.delete_link.reset();
    layout.dialog_delete = layout.dialog_keep = {};
    draw_side(c, v, g);
    if (dialog != DIALOG_CLOSED) draw_dialog(c);
}

void StatesScreen::draw_side(Canvas& c, const StatesView& v, const StatesGeometry& g) {
    const Theme& t = THEME;
    const float W = float(c.width());
    const float S = g.side, L = g.column;
    const app::SlotInfo* info = slot_info(v, chosen());
    const SlotState state = state_of(info);

    // Loupe.
    const float reserve = state == SlotState::Unloadable ? 322.0f : 268.0f;
    const float d = std::clamp(g.visible - 15 - reserve, 180.0f, 276.0f);
    const float R = d / 2, cx = L + S / 2, cy = 71 + R;
    c.fill_circle(cx, cy, R, LOUPE_RIM);
    c.fill_circle(cx, cy, R - 2, LOUPE_DARK);
    // Three circles make the lens: the rim, a dark band 2 px in, and the face 13 px in. The
    // magnified image fills the face.
    c.fill_circle(cx, cy, R - 13, LOUPE_FACE);
    if (info) draw_loupe(c, *info, cx, cy, R - 13);

    // T places the title 22 px below the loupe, whose top is at 71.
    const float T = 2 * R + 93;
    const TextStyle title = style(34, 0, t.ink, 0.3f, true);
    c.draw_text(L, top(c, title, T), fmt::format("SLOT {}", chosen()), title);
    if (info && info->saved.time_since_epoch().count() > 0) {
        const TextStyle ts = style(10.5f, 4, t.muted);
        const std::string when = relative_time_label(info->saved, v.now, v.local_time);
        // Right-aligned to W − 40, the right edge of the side column.
        c.draw_text(W - 40 - c.text().measure(ts, when), top(c, ts, T + 18), when, ts);
    }
    c.fill_rect(L, T + 41, S, 1.5f, t.ink);
    float y = T + 53;

    if (!info) {
        bool any = false;
        for (const auto& slot_entry : v.slots) any = any || slot_entry.has_value();
        // The message depends on whether any slot is filled and whether a game is running. Room
        // for at least 72 px of paragraph is kept, so the buttons do not move up and down between
        // short and long messages.
        const char* text =
            !any ? "No saved states for this game yet. Press F5 while you play to keep a moment "
                   "here."
            : !v.game_running
                ? "Nothing saved in this slot. Start the game, then press F5 to save here."
                : "Nothing saved in this slot. Press F5 to save the game as it is now.";
        const float ph = c.draw_paragraph(L, y + 2, S, text, style(13.5f, 3, t.muted), 1.45f, 4);
        y += std::max(ph, 72.0f) + 6;
    } else {
        const bool bad = state == SlotState::Unloadable;
        draw_fact_row(c, L, y, 104, "FRAME",
                      bad && info->fields_run == 0 ? DASH : group_digits(info->fields_run), true,
                      t);
        draw_fact_row(c, L, y + 24, 104, "PLAY TIME",
                      bad && info->play_seconds == 0 ? DASH : play_time_text(info->play_seconds),
                      true, t);
        draw_fact_row(c, L, y + 48, 104, "SIZE", size_text(info->file_len), true, t);
        // The file name is shown as lossy UTF-8 and shortened in the middle to fit the value
        // column, which is S − 104 wide.
        const std::string file = utf8_lossy(info->path.filename().native());
        draw_fact_row(c, L, y + 72, 104, "FILE",
                      c.text().ellipsize_middle(style(12.5f, 4, t.ink), file, S - 104), true, t);
        y += 96;
        if (bad) {
            const float ph =
                c.draw_paragraph(L, y + 2, S, *info->problem, style(13.5f, 3, t.red), 1.45f, 3);
            y += ph + 6;
        }
    }

    y += 16;
    // While a game runs, Load takes 69% of the width minus the 10 px gap. Example: S = 360 gives B
    // = 242, which leaves 108 for Save over.
    const float B = v.game_running ? std::round((S - 10) * 0.69f) : S;
    Theme load_theme = t;
    // Load is greyed for an empty or unloadable slot, but it is still clickable; update() checks
    // the slot state.
    if (state != SlotState::Readable) load_theme.ink = t.muted;
    draw_primary_button(c, L, y, B, "Load", "F7", load_theme);
    layout.load_button = RectF{L, y, B, 44};
    if (v.game_running) {
        draw_outline_button(c, L + B + 10, y, S - B - 10, "Save over", t);
        layout.save_over_button = RectF{L + B + 10, y, S - B - 10, 44};
    }
    if (info) {
        const TextStyle ls = style(13, 2, t.red);
        const float base = top(c, ls, y + 60);
        const float lw = c.draw_text(L, base, "Delete this state", ls);
        c.fill_rect(L, base + 2, lw, 1, t.red);
        // The link's hit box starts 4 px above the text's top and is 24 px tall.
        layout.delete_link = RectF{L, y + 56, lw, 24};
    }
}

void StatesScreen::draw_dialog(Canvas& c) {
    const Theme& t = THEME;
    const float W = float(c.width()), H = float(c.height());
    // Dims the whole screen with translucent paper colour before the dialog is drawn.
    fill_translucent_rect(c, 0, 0, W, H, t.paper, 140);
    // The 440×172 box is centred and rounded to whole pixels so its edges stay sharp.
    const float dx = std::round((W - 440) / 2), dy = std::round((H - 172) / 2);
    // Six rectangles, each 2 px larger per step and blended at alpha 9, make a shadow offset 3 px
    // right and 6 px down.
    for (int i = 0; i <= 5; ++i) {
        const float k = float(i);
        fill_translucent_rect(c, dx + 3 - 2 * k, dy + 6 - 2 * k, 440 + 4 * k, 172 + 4 * k, Rgb{},
                              9);
    }
    c.fill_rect(dx, dy, 440, 172, t.ink);
    c.fill_rect(dx + 1.5f, dy + 1.5f, 437, 169, t.paper);
    c.draw_paragraph(dx + 28, dy + 28, 384,
                     fmt::format("Delete slot {}? This cannot be undone.", dialog_slot),
                     style(15, 3, t.ink), 1.45f, 2);
    c.fill_rect(dx + 28, dy + 100, 128, 44, t.red);
    text_centred_on(c, dx + 28 + 64, dy + 113.6f, "Delete", style(14, 2, t.paper));
    draw_outline_button(c, dx + 170, dy + 100, 128, "Keep", t);
    const float fx = dialog == DIALOG_DELETE ? dx + 28 : dx + 170;
    // The focus frame sits 4 px outside whichever button has the focus.
    c.frame_rect(fx - 4, dy + 96, 136, 52);
    // These rectangles are what update() hit-tests on the next frame while the dialog is open.
    layout.dialog_delete = {dx + 28, dy + 100, 128, 44};
    layout.dialog_keep = {dx + 170, dy + 100, 128, 44};
}

} // namespace orv
