/*
 * Runs one opened game. open_session loads the cartridge into a Console, moves older saves to the
 * current layout, opens the save files and audio, and gives a Session the console behind its
 * emulator. Each field goes through step_field, which masks the controller words, runs the machine
 * and gathers changed save and pak memory, sound, picture and counters into a FieldResult.
 * hand_off fetches such results and take_field passes their saves to the files, writing them every
 * autosave_every fields. Pausing, fast forward and resync restart pacing so the measured rate
 * never spans a gap. close writes whatever is still queued or held in the console and waits for
 * state writes; the destructor calls it when nobody did.
 */
#include "frontend/desktop/session.h"

#include "app/library/title.h"
#include "core/machine.h"
#include "frontend/desktop/session_settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>

namespace orv {

namespace fs = std::filesystem;

namespace {

// Bits 6 and 7 of a controller word are not buttons; the machine never sees them.
constexpr uint32_t WORD_MASK = 0xFFFFFF3F;

// Shared by step_field and snapshot. It copies the picture and counters but no save data, so a
// snapshot never takes saves that take_saves would clear. A port's rumble is 1 only while a Rumble
// Pak is in and its motor is on.
void fill_picture_and_counters(const Console& console, app::FieldResult& r) {
    r.pixels = console.picture.pixels;
    r.width = console.picture.width;
    r.height = console.picture.height;
    const Machine& m = *console.machine;
    r.fields_run = m.fields_run;
    r.save_extension = std::string(save_kind_extension(m.save_memory().kind));
    for (size_t port = 0; port < 4; port++) {
        const Controller& c = m.controllers()[port];
        r.rumble[port] = c.pak == PakKind::RumblePak && c.rumble_on ? 1 : 0;
    }
}

} // namespace

app::FieldResult step_field(Console& console, const app::FieldInput& input) {
    // Masking clears bits 6 and 7 of each word, e.g. 0x000000FF becomes 0x0000003F. Inputs and
    // paks are applied before run_field so this field sees them.
    for (size_t i = 0; i < 4; i++) console.pads.inputs[i] = input.words[i] & WORD_MASK;
    console.pads.ports_present = input.ports;
    console.apply_paks();
    console.run_field();

    // take_saves runs first so this result carries what this field changed. The sound buffer is
    // cleared after the move so the next field starts with none.
    app::FieldResult r = take_saves(console);
    r.audio = std::move(console.sound.sound_out);
    console.sound.sound_out.clear();
    fill_picture_and_counters(console, r);
    return r;
}

// Each dirty flag is cleared as its data is taken, so a change shows up in one result only. A
// dirty but empty save memory, or pak memory not PAK_FILE_SIZE bytes long, clears its flag and
// reports nothing. The extension is set even when nothing changed.
app::FieldResult take_saves(Console& console) {
    app::FieldResult r;
    Machine& m = *console.machine;
    SaveMemory& save = m.save_memory();
    if (save.dirty) {
        save.dirty = false;
        if (!save.data.empty()) r.save = save.data;
    }
    for (size_t port = 0; port < 4; port++) {
        Controller& c = m.controllers()[port];
        if (!c.pak_dirty) continue;
        c.pak_dirty = false;
        if (c.pak_memory.size() == app::PAK_FILE_SIZE) r.paks[port] = c.pak_memory;
    }
    r.save_extension = std::string(save_kind_extension(save.kind));
    return r;
}

// Carries the picture and counters only, with no saves or sound; it serves the first field and
// resync.
app::FieldResult snapshot(const Console& console) {
    app::FieldResult r;
    fill_picture_and_counters(console, r);
    return r;
}

// A path with no file name gives "Nintendo 64". Otherwise the title clean_title finds in the file
// name is used, and failing that the stem, e.g. "Demo" for "Demo.z64".
std::string game_display_name(const fs::path& rom_path) {
    if (!rom_path.has_filename()) return "Nintendo 64";
    const std::string name = rom_path.filename().string();
    if (auto clean = clean_title(name)) return clean->title;
    return rom_path.stem().string();
}

Session::Session(std::unique_ptr<Console> console, app::FieldInput input)
    : emu(std::move(console), input) {}

// Once close has run, the destructor does nothing, so the files are not flushed twice.
Session::~Session() {
    if (closed) return;
    try {
        close();
        (void)report_state_writes(); // a failed state write is still printed
    } catch (...) {
        // The saves were written before the failure was raised; a destructor reports nothing.
    }
}

// For example, {"A", "B"} gives "A · B".
std::string joined_notice(const std::vector<std::string>& parts) {
    return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

// The given text comes first, followed by each kept-aside message. With nothing to tell it returns
// nullopt, so callers post no notice.
std::optional<std::string> notice_with_kept_aside(app::SaveFiles& files,
                                                  std::optional<std::string> first) {
    std::vector<std::string> told;
    if (first) told.push_back(std::move(*first));
    for (std::string& kept : files.take_kept_aside()) told.push_back(std::move(kept));
    if (told.empty()) return std::nullopt;
    return joined_notice(told);
}

// Printed and flushed so it appears on stdout at once; the timestamp is where the notice's
// lifetime starts.
void Session::notify_str(std::string text) {
    fmt::print("{}\n", text);
    std::fflush(stdout);
    notice.emplace(std::move(text), std::chrono::steady_clock::now());
}

void Session::restart_pacing() {
    pacer.restart();
    rate_fields = 0;
    rate_since = std::chrono::steady_clock::now();
}

// Fast forward counts only while not paused. When the effective state has not changed it returns
// early; otherwise queued audio is flushed and pacing restarts so the old speed does not carry
// over.
void Session::apply_fast_forward() {
    fast_forward_active = fast_forward && !paused;
    if (fast_forward_active == fast_forward_applied) return;
    if (audio) audio->flush();
    restart_pacing();
    fast_forward_applied = fast_forward_active;
}

// Pacing restarts only on unpausing, so time spent paused is never counted against the rate. Fast
// forward is re-evaluated because it depends on paused.
void Session::set_paused(bool pause) {
    if (paused && !pause) restart_pacing();
    paused = pause;
    emu.set_running(!paused);
    apply_fast_forward();
}

std::string Session::window_title() const {
    std::string t = fmt::format("Orvintale \u00b7 {}", title);
    if (paused) {
        t += " \u00b7 paused";
    } else if (fast_forward_active) {
        t += fmt::format(" \u00b7 fast forward {:.0f} fps", fields_per_second);
    }
    return t;
}

// grab_picture recaptures at once, so the picture switches without waiting for a field.
void Session::set_picture_source(bool tv) {
    emu.with_console([&](Console& c) {
        c.picture_source = tv ? PictureSource::Tv : PictureSource::Framebuffer;
        c.grab_picture();
    });
}

void Session::take_saves_of(std::vector<app::FieldResult> results) {
    for (app::FieldResult& r : results) files.take_field_saves(r);
}

// Changing the depth hands back the results already queued; their saves are taken here so none are
// lost.
void Session::set_frame_queue(bool on) {
    take_saves_of(emu.set_frame_queue(on ? app::FIELD_QUEUE_DEPTH : 0));
    emu.set_running(!paused);
}

// Drops fields queued before a load or reset so the next field shown follows the console's current
// state. Their saves are kept, and last_field becomes a snapshot of that state.
void Session::resync() {
    take_saves_of(emu.drain());
    last_field = emu.with_console([](Console& c) { return snapshot(c); });
    if (audio) audio->flush();
    restart_pacing();
}

// Returns true when a field was taken. While paused, only a frame step runs, one field. Otherwise
// it waits up to one field period under fast forward or unpaced, else not at all, and a missing
// field counts as a late refresh.
bool Session::hand_off(bool frame_step, std::optional<uint64_t> exit_after, bool& quit) {
    if (paused && !frame_step) return false;
    std::optional<app::FieldResult> r;
    if (paused) {
        r = emu.step_one();
    } else {
        const auto wait =
            fast_forward_active || unpaced ? field_period() : std::chrono::nanoseconds::zero();
        r = emu.next_field(std::chrono::steady_clock::now() + wait);
        if (!r) late_refreshes++;
    }
    if (!r) return false;
    take_field(std::move(*r), exit_after, quit);
    return true;
}

// The autosave divisor is at least 1, so zero cannot divide. With 60, saves are written at fields
// 60, 120 and so on. The rate is measured over windows of at least a second: 62 fields in 1.03 s
// gives about 60.2.
void Session::take_field(app::FieldResult result, std::optional<uint64_t> exit_after, bool& quit) {
    fields_run++;
    if (audio && !fast_forward_active) audio->push_frames(result.audio);
    files.take_field_saves(result);
    if (fields_run % std::max<uint64_t>(autosave_every, 1) == 0) flush_saves();
    last_field = std::move(result);
    rate_fields++;
    const Instant now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> elapsed = now - rate_since;
    if (elapsed.count() >= 1.0) {
        fields_per_second = rate_fields / elapsed.count();
        rate_fields = 0;
        rate_since = now;
    }
    if (exit_after && fields_run >= *exit_after) quit = true;
}

// Tells only a failure cause that is new and differs from the one before, so a failure that
// persists is told once, alongside any kept-aside files.
void Session::flush_saves() {
    const std::optional<std::string> before = files.failure_cause();
    files.flush_saves();
    std::optional<std::string> failed;
    if (std::optional<std::string> now = files.failure_cause(); now && now != before)
        failed = files.failure_notice().value_or(*now);
    if (std::optional<std::string> told = notice_with_kept_aside(files, std::move(failed)))
        notify_str(std::move(*told));
}

// closed and paused are set first so nothing runs on. The console's unreported saves are read only
// when the thread did not fail. Saves are flushed and state writes drained before the panic, so
// they reach disk first.
void Session::close(const std::function<void(Console&)>& last_use) {
    closed = true;
    paused = true;
    apply_fast_forward();
    // Save data carried only by queued results, or left unreported in the console, reaches the
    // files before anything drops them; a failed thread is reported after the write.
    auto stopped = emu.close();
    take_saves_of(std::move(stopped.results));
    if (!stopped.failure && emu.has_console()) {
        if (last_use) emu.with_console(last_use);
        app::FieldResult unreported = emu.with_console([](Console& c) { return take_saves(c); });
        files.take_field_saves(unreported);
    }
    files.flush_saves();
    state_writer.drain();
    if (stopped.failure) panic("the emulation thread panicked: " + *stopped.failure);
}

Result<std::unique_ptr<Session>> open_session(const fs::path& rom_path,
                                              const SessionOptions& options,
                                              platform::AudioHost* audio_host) {
    // A cartridge that cannot be read is returned as the error before anything else is built.
    Result<RomImage> rom = RomImage::load(rom_path.string());
    if (!rom.ok()) return std::move(rom).error();

    MachineOptions machine_options = options.machine;
    machine_options.expansion_pak = options.expansion_pak;
    auto console = std::make_unique<Console>(
        std::make_unique<Machine>(std::move(*rom), machine_options), rom_path);
    console->pads.pak = options.pak;
    console->apply_paks();
    console->picture_source = options.tv_picture ? PictureSource::Tv : PictureSource::Framebuffer;
    console->grab_picture();
    Machine& machine = *console->machine;
    warm_state_memory(machine);
    const RomHeader header = machine.rom().header;
    app::CartridgeHeader cart_header;
    std::copy_n(machine.rom().data.begin(), cart_header.size(), cart_header.begin());

    const std::string key = app::game_key(machine.rom());
    for (const std::string& line : app::migrate_saves(options.saves_folder, rom_path, key))
        fmt::print("{}\n", line);

    std::string title = game_display_name(rom_path);
    const std::string code = app::printable_code(header);
    if (title.empty()) title = code;
    fmt::print("cartridge: {} [{}]\n", title, code);

    app::SaveFiles files = app::open_save_files(machine, options.saves_folder, key);
    if (!options.saves_kept) {
        files.folder_not_kept = fmt::format("no home folder; this run writes them to {}",
                                            options.saves_folder.string());
    }

    std::optional<app::AudioOut> audio;
    // Without an audio host, the error comes from no_audio_host or reads "no sound system". Either
    // failure only warns, and the game runs silent.
    if (options.audio != AudioMode::Off) {
        auto opened =
            audio_host
                ? app::AudioOut::open(*audio_host, options.audio_device,
                                      options.audio == AudioMode::Muted)
                : Result<app::AudioOut>(options.no_audio_host.value_or(Error("no sound system")));
        if (!opened.ok()) {
            fmt::print(stderr, "warning: audio unavailable ({}); running without sound\n",
                       opened.error());
        } else {
            audio.emplace(std::move(*opened));
            audio->set_volume(volume_gain(options.volume));
        }
    }
    std::fflush(stdout);

    app::FieldResult first = snapshot(*console);
    const app::FieldInput input{console->pads.inputs, console->pads.ports_present};
    auto session = std::make_unique<Session>(std::move(console), input);
    session->audio = std::move(audio);
    session->rom_path = rom_path;
    session->title = std::move(title);
    session->code = code;
    session->files = std::move(files);
    session->cart_header = cart_header;
    session->slots.slots = app::list_slots_for(rom_path, session->cart_header);
    session->last_field = std::move(first);
    session->pal = app::pal_region(header.region);
    const Instant now = std::chrono::steady_clock::now();
    session->rate_since = session->redrawn_at = session->title_set_at = session->opened_at = now;
    session->autosave_every = options.autosave_frames;
    (void)session->emu.set_frame_queue(options.frame_queue ? app::FIELD_QUEUE_DEPTH : 0);
    // The frame queue is set before unpausing starts the emulator running.
    session->set_paused(false);
    // Files this run does not keep are told as the game opens, the save line keeps saying it;
    // so are files of another length, and where they were kept.
    if (std::optional<std::string> told =
            notice_with_kept_aside(session->files, session->files.failure_notice()))
        session->notify_str(std::move(*told));
    return session;
}

} // namespace orv
