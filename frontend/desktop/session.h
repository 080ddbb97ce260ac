#pragma once
// A running game: its console (inline or on the emulation thread), save files, sound output,
// pacing, pause and fast-forward flags, and the counters the title and exit line show.

#include "app/audio.h"
#include "app/emu.h"
#include "app/pacer.h"
#include "app/saves.h"
#include "app/settings/settings.h"
#include "app/slots.h"
#include "app/state_writer.h"
#include "core/machine_options.h"
#include "frontend/console.h"
#include "frontend/desktop/states.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv {

using Instant = std::chrono::steady_clock::time_point;

// One field of a console: the controller words and ports go in, the picture, sound and changed
// save data come out.
app::FieldResult step_field(Console& console, const app::FieldInput& input);
// The save memory and Controller Paks the game changed since they were last taken, with the
// save extension; their changed flags clear.
app::FieldResult take_saves(Console& console);
// The console's current state as a field result, without running the machine.
app::FieldResult snapshot(const Console& console);
// The cleaned title of a cartridge file name, else its stem, else "Nintendo 64".
std::string game_display_name(const std::filesystem::path& rom_path);

// Several notices told at once, in one line: "{} · {}".
std::string joined_notice(const std::vector<std::string>& parts);
// `first`, when given, then where files of another length went (take_kept_aside), as one
// notice; none when there is nothing to tell.
std::optional<std::string> notice_with_kept_aside(app::SaveFiles& files,
                                                  std::optional<std::string> first);

// What opening a game reads from the settings.
struct SessionOptions {
    std::filesystem::path saves_folder;
    // False when the saves folder is a temporary one that no later run reads (no home folder).
    bool saves_kept = true;
    // The ORVINTALE_ variables, read once at program start; the Expansion Pak follows the
    // setting.
    MachineOptions machine;
    std::optional<std::string> audio_device;
    // Why the program has no sound system, when it has none.
    std::optional<Error> no_audio_host;
    AudioMode audio = AudioMode::On;
    uint32_t volume = 10;
    bool frame_queue = true;
    PakKind pak = PakKind::ControllerPak;
    bool expansion_pak = true;
    bool tv_picture = true;
    uint64_t autosave_frames = 300;
};

inline constexpr std::chrono::nanoseconds NTSC_FIELD_PERIOD{16'683'333};
inline constexpr std::chrono::nanoseconds PAL_FIELD_PERIOD{20'000'000};

// What a finished state write says: the notice "Saved to slot {}" (F5), the standard output line
// "state saved to slot {}" (the save-states screen).
namespace SaveWords {
inline constexpr uint8_t None = 0, Notice = 1, Line = 2;
}

struct Session {
    // Declared first, dropped last: the sound output outlives the console's thread.
    std::optional<app::AudioOut> audio;
    std::filesystem::path rom_path;
    std::string title;
    std::string code; // printable game code
    app::SaveFiles files;
    app::SlotTable slots; // slots 1 to 8 as their files hold them
    // The running cartridge's header, whose states the slots are; unset, it is read from the image.
    std::optional<app::CartridgeHeader> cart_header;
    app::FieldResult last_field;
    std::optional<std::pair<std::string, Instant>> notice;
    std::optional<std::vector<uint32_t>> resume_picture;
    Instant rate_since;
    double fields_per_second = 0;
    uint32_t rate_fields = 0;
    Instant redrawn_at;
    Instant title_set_at;
    Instant opened_at;
    app::FramePacer pacer;
    uint64_t late_refreshes = 0;
    uint64_t fields_run = 0;
    uint64_t autosave_every = 1;
    bool pal = false;
    bool paused = false;
    bool fast_forward = false;
    bool fast_forward_active = false;
    bool fast_forward_applied = false;
    bool closed = false;
    // --fullspeed: like fast forward, the hand-off waits for the thread's next field instead of
    // spinning through updates that find none.
    bool unpaced = false;
    // Writes the state files; dropped after the console's thread, once every write is done.
    app::StateWriter state_writer;
    // Declared last, dropped first: stops and joins the emulation thread.
    app::EmuHandle<Console> emu;

    Session(std::unique_ptr<Console> console, app::FieldInput input);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // A session dropped without close (an error leaving the run loop) still writes the save
    // data it holds, including that of fields still queued.
    ~Session();

    std::chrono::nanoseconds field_period() const {
        return pal ? PAL_FIELD_PERIOD : NTSC_FIELD_PERIOD;
    }

    void notify_str(std::string text);
    void restart_pacing();
    // fast_forward_active = fast_forward and not paused; a change flushes the sound and
    // restarts pacing.
    void apply_fast_forward();
    void set_paused(bool paused);
    std::string window_title() const;
    void set_picture_source(bool tv);
    // Switches the frame queue; results that were still queued hand over their save data.
    void set_frame_queue(bool on);
    // Back in step with the console after its state jumped: queued results give their saves,
    // the picture is taken again, the sound restarts and pacing starts over.
    void resync();

    // Answers the resume prompt: `load` loads the resume point (a refusal is a notice and the
    // game runs on as it stood); either way the prompt goes and the game runs.
    void resume(bool load);
    // Loads a slot into the console and resynchronises; on a refusal nothing changes. A slot
    // whose write is still under way loads from the bytes being written.
    std::optional<app::SlotError> load_slot(uint8_t slot);
    // Encodes the console into a slot and hands the file to the state writer. `announce`: what
    // is said once the file is on the disk (SaveWords bits). How the write ended comes from
    // report_state_writes.
    Result<void> save_slot(uint8_t slot, uint8_t announce = SaveWords::None);
    // Hands an encoded state to the state writer; the slot list shows it at once.
    void queue_state_write(uint8_t slot, EncodedState state, uint8_t announce);
    // The state writes that have finished: the slot list follows their files, an announced
    // success becomes the notice, and a failure is printed ("state save failed: {}", "resume
    // state: {}" for the resume point) and its notice text returned, the last one when several.
    std::optional<std::string> report_state_writes();
    // As report_state_writes, with a failure's text as the notice; once per update.
    void take_state_writes();
    // Waits for every state write, then takes them.
    void wait_state_writes();

    // The field hand-off of one update: the oldest queued field (waiting up to a field period in
    // fast forward), the inline one, or one field while paused for a frame step. True when a
    // field was taken; `quit` is set once `exit_after` fields have run.
    bool hand_off(bool frame_step, std::optional<uint64_t> exit_after, bool& quit);
    // Writes the dirty save files; a file that newly fails to be written is told as a notice
    // (once, until it is written again; the save line shows it meanwhile).
    void flush_saves();
    // Uses one field result: sound, save data, autosave, picture and rate.
    void take_field(app::FieldResult result, std::optional<uint64_t> exit_after, bool& quit);

    // Ends play and writes the saves, those of queued fields included. `last_use`, when given,
    // runs on the console once the thread has stopped, before the saves are written (not when
    // the thread failed). The state writes are all done when it returns (report_state_writes
    // tells how they ended). A failure of the emulation thread is raised after the saves are
    // written.
    void close(const std::function<void(Console&)>& last_use = {});

  private:
    void take_saves_of(std::vector<app::FieldResult> results);
    // Loads a slot from the bytes of its write under way, else from its file.
    app::SlotResult<app::SlotInfo> load_state_of(uint8_t slot);
};

// Builds a running game from a cartridge file (the resume point is not looked at here). The
// only error is the image's.
Result<std::unique_ptr<Session>> open_session(const std::filesystem::path& rom_path,
                                              const SessionOptions& options,
                                              platform::AudioHost* audio_host);

} // namespace orv
