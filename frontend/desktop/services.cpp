#include "frontend/desktop/services.h"

#include "frontend/desktop/hard_reset.h"
#include "frontend/desktop/pixels.h"
#include "frontend/desktop/states.h"

#include <fmt/format.h>

#include <cstdio>

namespace orv {

namespace {

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

bool older_version(const std::string& text) {
    return contains(text, "state format") || contains(text, "save state version");
}

} // namespace

void Session::resume(bool load) {
    resume_picture.reset();
    if (load) {
        emu.set_running(false);
        app::SlotResult<app::SlotInfo> r = load_state_of(app::RESUME_SLOT);
        if (const auto* e = std::get_if<app::SlotError>(&r)) {
            const std::string text = e->text();
            fmt::print(stderr, "resume: {}\n", text);
            std::fflush(stderr);
            notify_str(contains(text, "Expansion Pak")
                           ? "Couldn't resume: the save state was made with the other Expansion "
                             "Pak setting"
                           : "Couldn't resume");
        } else {
            resync();
            notify_str("Resumed where you left off");
        }
    }
    set_paused(false);
}

std::optional<app::SlotError> Session::load_slot(uint8_t slot) {
    // The thread holds still from the load until the queue is emptied, so the first field
    // after it follows the loaded state.
    emu.set_running(false);
    app::SlotResult<app::SlotInfo> r = load_state_of(slot);
    if (auto* e = std::get_if<app::SlotError>(&r)) {
        emu.set_running(!paused);
        return std::move(*e);
    }
    slots.set(std::get<app::SlotInfo>(std::move(r)));
    resync();
    emu.set_running(!paused);
    return std::nullopt;
}

app::SlotResult<app::SlotInfo> Session::load_state_of(uint8_t slot) {
    const std::shared_ptr<const std::vector<uint8_t>> pending =
        state_writer.pending(rom_path, slot);
    return emu.with_console([&](Console& c) {
        return pending ? load_state_bytes(c, rom_path, slot, *pending)
                       : load_state(c, rom_path, slot);
    });
}

Result<void> Session::save_slot(uint8_t slot, uint8_t announce) {
    // Only the encoding holds the console; the write goes on beside the game.
    EncodedState state =
        emu.with_console([](Console& c) { return encode_state(c, console_play_seconds(c)); });
    queue_state_write(slot, std::move(state), announce);
    return {};
}

void Session::queue_state_write(uint8_t slot, EncodedState state, uint8_t announce) {
    auto file = std::make_shared<const std::vector<uint8_t>>(std::move(state.file));
    app::SlotResult<app::SlotInfo> shown = app::slot_info_of(rom_path, slot, *file, file->size());
    if (auto* info = std::get_if<app::SlotInfo>(&shown)) slots.set(std::move(*info));
    state_writer.write(
        app::SlotWrite{rom_path, slot, std::move(file), std::move(state.picture_rgb), announce});
}

std::optional<std::string> Session::report_state_writes() {
    std::optional<std::string> failed;
    for (app::SlotWritten& w : state_writer.take_finished()) {
        // A newer write of the slot, still under way, decides what the list shows.
        const bool superseded = state_writer.pending(rom_path, w.slot) != nullptr;
        if (w.result) {
            // A newer build's state was there: the player is told where it went.
            std::string kept;
            if (w.result->kept_aside) {
                kept = w.result->kept_aside->filename().string();
                fmt::print("slot {}: the newer version's state is kept as {}\n", w.slot,
                           w.result->kept_aside->string());
                std::fflush(stdout);
            }
            if (!superseded) slots.set(std::move(*w.result));
            if (w.announce & SaveWords::Notice) {
                notify_str(kept.empty() ? fmt::format("Saved to slot {}", w.slot)
                                        : fmt::format("Saved to slot {}; the newer version's "
                                                      "state is kept as {}",
                                                      w.slot, kept));
            }
            if (w.announce & SaveWords::Line) {
                fmt::print("state saved to slot {}\n", w.slot);
                std::fflush(stdout);
            }
            continue;
        }
        const Error& e = w.result.error();
        if (w.slot == app::RESUME_SLOT) {
            fmt::print(stderr, "resume state: {}\n", e);
            failed = fmt::format("Couldn't keep your place: {}", e.brief());
        } else {
            fmt::print(stderr, "state save failed: {}\n", e);
            failed = fmt::format("Save failed: {}", e.brief());
        }
        std::fflush(stderr);
        // The list showed the bytes that did not land: back to what the file holds.
        if (!superseded && w.slot >= 1 && w.slot <= app::SLOT_COUNT) {
            slots.slots[w.slot - 1u] = app::listed_slot(rom_path, w.slot, cart_header);
        }
    }
    return failed;
}

void Session::take_state_writes() {
    if (std::optional<std::string> failed = report_state_writes()) notify_str(std::move(*failed));
}

void Session::wait_state_writes() {
    state_writer.drain();
    take_state_writes();
}

std::vector<uint32_t> resume_picture_of(const app::Thumbnail& thumbnail) {
    std::vector<uint32_t> out(thumbnail.size());
    for (size_t i = 0; i < thumbnail.size(); i++) out[i] = rgb555_colour(thumbnail[i]);
    return out;
}

namespace {

// A resume point this build cannot read because a newer build wrote it: kept aside at once, so
// that the one written at close never replaces it, and the player told where.
void keep_newer_resume_point(Session& s, const std::filesystem::path& path,
                             const std::string& problem, bool offered) {
    fmt::print(stderr, "resume: {}\n", problem);
    std::fflush(stderr);
    Result<std::optional<std::filesystem::path>> kept = app::keep_newer_state(path);
    std::string text = offered
                           ? "Couldn't resume: the save state is from a newer version of Orvintale"
                           : "The resume point is from a newer version of Orvintale";
    if (!kept) {
        fmt::print(stderr, "warning: {}\n", kept.error());
        std::fflush(stderr);
    } else if (*kept) {
        text += fmt::format("; it is kept as {}", (*kept)->filename().string());
    }
    s.notify_str(std::move(text));
}

// A newer version's resume point, kept aside and told; false when the resume point is none.
bool newer_resume_point(Session& s, const app::SlotResult<app::SlotInfo>& r, bool offered) {
    const auto* error = std::get_if<app::SlotError>(&r);
    const auto* found = std::get_if<app::SlotInfo>(&r);
    if (!(error && error->newer) && !(found && found->newer)) return false;
    const std::string problem = found ? *found->problem : error->problem();
    const app::SlotFiles files = app::find_slot_files(s.rom_path, app::RESUME_SLOT, s.cart_header);
    if (files.foreign) {
        // Another cartridge's: not this game's to keep aside, and its writes go elsewhere.
        if (offered) {
            fmt::print(stderr, "resume: {}\n", problem);
            std::fflush(stderr);
            s.notify_str("Couldn't resume: the save state is another cartridge's");
        }
    } else {
        keep_newer_resume_point(s, files.chosen, problem, offered);
    }
    return true;
}

} // namespace

void keep_newer_resume_point_aside(Session& s) {
    newer_resume_point(s, app::read_slot(s.rom_path, app::RESUME_SLOT, s.cart_header), false);
}

bool offer_resume_point(Session& s, ResumeMode mode) {
    if (mode == ResumeMode::Off) {
        keep_newer_resume_point_aside(s);
        return false;
    }
    app::SlotResult<app::SlotInfo> r = app::read_slot(s.rom_path, app::RESUME_SLOT, s.cart_header);
    if (newer_resume_point(s, r, true)) return false;
    if (auto* info = std::get_if<app::SlotInfo>(&r)) {
        if (!info->problem) {
            if (mode == ResumeMode::Always) {
                s.resume(true);
                return false;
            }
            s.resume_picture = resume_picture_of(info->thumbnail);
            s.set_paused(true);
            return true;
        }
        fmt::print(stderr, "resume: {}\n", *info->problem);
        std::fflush(stderr);
    }
    // No usable resume point: a file that is there but cannot be used is worth a word.
    app::SlotResult<app::SlotInfo> again =
        app::read_slot(s.rom_path, app::RESUME_SLOT, s.cart_header);
    if (auto* info = std::get_if<app::SlotInfo>(&again); info && info->problem) {
        if (older_version(*info->problem)) {
            s.notify_str("Couldn't resume: the save state is from an older version of Orvintale");
        } else if (contains(*info->problem, "another cartridge")) {
            s.notify_str("Couldn't resume: the save state is another cartridge's");
        } else {
            s.notify_str("Couldn't resume: the save state is damaged");
        }
    }
    return false;
}

bool resume_point_due(const Session& s, ResumeMode mode) {
    return mode != ResumeMode::Off && s.fields_run != 0 && !s.resume_picture;
}

std::optional<std::string> close_with_resume_point(Session& s, ResumeMode mode) {
    const bool due = resume_point_due(s, mode);
    s.close([&](Console& c) {
        if (due)
            s.queue_state_write(app::RESUME_SLOT, encode_state(c, console_play_seconds(c)), false);
    });
    // Closing waited for the writer: the resume point, and any slot saved just before, are on
    // the disk or reported.
    return s.report_state_writes();
}

void reset_game(Session& s) {
    s.flush_saves();
    s.emu.set_running(false);
    Result<void> reset = s.emu.with_console([](Console& c) { return hard_reset(c); });
    if (!reset) {
        fmt::print(stderr, "reset: {}\n", reset.error());
        std::fflush(stderr);
    }
    s.resync();
    s.emu.set_running(!s.paused);
    // The old machine runs on after a failure: the notice says so instead of "Reset". A save
    // that could not be written before the reset is not hidden behind either.
    std::string text =
        reset ? std::string("Reset") : fmt::format("Reset failed: {}", reset.error().brief());
    if (const std::optional<std::string> unsaved = s.files.failure_notice())
        text += fmt::format(" · {}", *unsaved);
    s.notify_str(std::move(text));
}

void load_start_slot(Session& s, uint8_t slot) {
    std::optional<app::SlotError> e = s.load_slot(slot);
    if (!e) {
        fmt::print("loaded slot {}\n", slot);
        std::fflush(stdout);
        return;
    }
    const std::string text = e->text();
    fmt::print(stderr, "error: slot {}: {}; starting from a fresh boot\n", slot, text);
    std::fflush(stderr);
    if (e->kind == app::SlotError::Kind::Empty) {
        s.notify_str(fmt::format("Slot {} is empty", slot));
    } else if (e->newer) {
        s.notify_str(
            fmt::format("Slot {} is from a newer version of Orvintale; started fresh", slot));
    } else if (older_version(text)) {
        s.notify_str(
            fmt::format("Slot {} is from an older version of Orvintale; started fresh", slot));
    } else if (contains(text, "Expansion Pak")) {
        s.notify_str(fmt::format(
            "Slot {} was saved with the other Expansion Pak setting; started fresh", slot));
    } else {
        s.notify_str(fmt::format("Couldn't load slot {}; started fresh", slot));
    }
}

} // namespace orv
