#pragma once
// A slot-header fuzz case shared by the libFuzzer target (slots_fuzz.cpp) and the seeded test
// (slots_test.cpp). Bit 0 of the first byte picks the mode: clear, the remaining bytes are the
// file; set, they are XORed onto the start of a valid slot file, whose length bytes 1-2 cut
// (modulo the file's length + 1). Each file is parsed with its true length and with a larger one
// than its bytes hold.

#include "app/slots.h"

#include <string>
#include <string_view>

namespace orv::slots_fuzz {

inline const std::vector<uint8_t>& base_file() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint32_t> rgb(app::THUMB_PIXELS);
        for (size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<uint32_t>(i * 2654435761u);
        const uint8_t state[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        app::SlotContents c;
        c.fields_run = 1234;
        c.play_seconds = 21;
        c.thumbnail = rgb;
        c.machine_state = state;
        return app::encode_slot_file(c);
    }();
    return file;
}

inline std::string check_one(std::span<const uint8_t> bytes, uint64_t file_len) {
    app::SlotResult<app::SlotHeader> r = app::parse_slot_header(bytes, file_len);
    if (auto* e = std::get_if<app::SlotError>(&r)) {
        if (e->kind != app::SlotError::Kind::Corrupt) return "not a corrupt error";
        for (std::string_view known :
             {"file is ", "bad magic", "header version ", "header length mismatch"}) {
            if (e->detail.starts_with(known)) return {};
        }
        return "unexpected error text: " + e->detail;
    }
    const app::SlotHeader& h = std::get<app::SlotHeader>(r);
    if (h.header_len > file_len || h.header_len > bytes.size()) return "header beyond the file";
    if (h.header_len < app::SLOT_FIXED_HEADER + app::THUMB_BYTES) return "header too short";
    if (h.thumbnail.size() != app::THUMB_PIXELS) return "thumbnail size";
    for (uint16_t px : h.thumbnail) {
        if (px > 0x7FFF) return "thumbnail pixel above 15 bits";
    }
    return {};
}

inline std::string run_case(std::span<const uint8_t> c) {
    if (c.empty() || !(c[0] & 1)) {
        std::span<const uint8_t> file = c.empty() ? c : c.subspan(1);
        if (std::string f = check_one(file, file.size()); !f.empty()) return f;
        return check_one(file, file.size() + 100000);
    }
    std::vector<uint8_t> file = base_file();
    size_t cut = file.size();
    if (c.size() >= 3)
        cut = (c[1] | (size_t(c[2]) << 8) | (size_t(c[0] >> 1) << 16)) % (file.size() + 1);
    for (size_t i = 3; i < c.size() && i - 3 < file.size(); i++) file[i - 3] ^= c[i];
    file.resize(cut);
    if (std::string f = check_one(file, file.size()); !f.empty()) return f;
    return check_one(file, file.size() + 7);
}

} // namespace orv::slots_fuzz
