#pragma once
// A library entry for the library screen's tests: an 8 MB cartridge with a 4 Kbit EEPROM under
// /games/.

#include "app/library/library.h"

#include <string>

namespace orv::test {

inline LibraryEntry library_entry(const std::string& file, const std::string& title,
                                  const std::string& code, const std::string& subtitle = "") {
    LibraryEntry e;
    e.path = "/games/" + file;
    e.title = title;
    e.subtitle = subtitle;
    e.code = code;
    e.save = "eeprom4k";
    e.rom_len = 8 * 1048576;
    return e;
}

} // namespace orv::test
