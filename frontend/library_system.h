#pragma once
// The desktop's answers to the game library about Nintendo 64 cartridge files: the extensions,
// identification through the cartridge loader, the newest save state's picture, and title
// captures on a machine of its own.

#include "app/library/system.h"
#include "core/machine_options.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace orv {

class DesktopLibrarySystem : public LibrarySystem {
  public:
    static constexpr uint32_t CAPTURE_FIELDS = 1200;

    // The capture machine takes `options` with the Expansion Pak always on.
    explicit DesktopLibrarySystem(MachineOptions options = {},
                                  uint32_t capture_fields = CAPTURE_FIELDS);

    std::vector<std::string> extensions() const override;
    RomInfo describe(const std::filesystem::path& file) const override;
    RomInfo identify(const std::filesystem::path& file) const override;
    std::optional<TitlePicture> state_thumbnail(const std::filesystem::path& rom) const override;
    Result<TitlePicture> capture_title(const std::filesystem::path& rom,
                                       const std::filesystem::path& png,
                                       std::stop_token stop) const override;

    // What every capture machine is built with.
    const MachineOptions& machine_options() const { return options_; }

  private:
    const MachineOptions options_;
    const uint32_t capture_fields_;
};

// New system objects for the libraries of a run, their captures built with the run's machine
// options.
std::function<std::shared_ptr<const LibrarySystem>()> library_system_maker(MachineOptions options);

// Widens an RGB555 thumbnail (red in bits 0-4) to R, G, B bytes: c becomes c * 8 + c / 4.
std::vector<uint8_t> widen_thumbnail(const std::vector<uint16_t>& rgb555);

} // namespace orv
