#pragma once
// The resume point of a running game (slot 9): offered when a game opens, written when it
// closes; the slot a game starts on; and a slot named on the command line.

#include "app/settings/settings.h"
#include "app/slots.h"
#include "frontend/desktop/session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv {

// The resume point's 256x192 RGB555 thumbnail as 0RGB words.
std::vector<uint32_t> resume_picture_of(const app::Thumbnail& thumbnail);

// Looks at the resume point of a game just opened, as the setting says: Always resumes at once,
// Ask pauses the game behind the prompt with the resume point's picture (true is returned), Off
// only keeps a newer one aside (below). A resume point that cannot be used boots fresh, with a
// notice when its file is there but damaged or from an older version; one from a newer version
// is kept aside at once (app::keep_newer_state) and the notice says where.
bool offer_resume_point(Session& s, ResumeMode mode);

// For a game opened without its resume point (--no-resume, --slot, the setting Off): a resume
// point of a newer version is kept aside all the same, before closing writes one of this
// build's, and the notice says where.
void keep_newer_resume_point_aside(Session& s);

// Whether closing the game writes its resume point: the setting is not Off, fields ran and the
// resume prompt is not showing.
bool resume_point_due(const Session& s, ResumeMode mode);

// Closes the game: its resume point when due, then its saves. A resume point that could not
// be written is printed and its notice text returned.
std::optional<std::string> close_with_resume_point(Session& s, ResumeMode mode);

// The reset key: the saves are written, the console restarts from its cartridge file (a failure
// is printed, the old machine runs on and the notice is "Reset failed: " with the error's
// outermost text), and the game resynchronises.
void reset_game(Session& s);

// Loads the slot the command line named into a game just opened; a refusal keeps the fresh boot
// and says why.
void load_start_slot(Session& s, uint8_t slot);

} // namespace orv
