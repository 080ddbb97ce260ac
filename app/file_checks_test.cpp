/*
 * Drives each round-trip check in file_checks over its seed documents and over mutated copies of
 * them, and stops a test at the first input that fails, printing that input. mutate makes a few
 * random edits to a seed. run_loop checks the seed itself first, then CASES_PER_SEED mutants of
 * it. One generator with a fixed seed runs through all the seeds of a test, so every run sees the
 * same inputs and any failure can be replayed.
 */
#include "app/file_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <vector>

namespace orv {
namespace {

// A short seeded mutation loop; the fuzz targets run the same checks for much longer.
constexpr int CASES_PER_SEED = 800;

// Pieces of TOML syntax that mutate splices in, and the largest 64-bit unsigned value for number
// edge cases.
const std::array<std::string_view, 16> TOKENS = {
    "[",        "]", "[[", "]]", "=", "\"", "'''", "{", "}", ",", "\n", "#", "18446744073709551615",
    "\xC3\xA9", "+", "."};

std::string mutate(std::string text, std::mt19937& rng) {
    // Each mutant gets one to four edits, so it stays close to its seed.
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        // at runs from 0 to size inclusive so that an insertion can append; an overwrite at size
        // is skipped.
        size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 5) {
        case 0:
            if (at < text.size()) text[at] = static_cast<char>(rng());
            break;
        case 1: text.insert(at, TOKENS[rng() % TOKENS.size()]); break;
        // erase clamps the count to what is left, so erasing past the end only shortens the text.
        case 2: text.erase(at, rng() % 8); break;
        case 3: text.resize(at); break;
        default: {
            // from is the start of the copied span; substr clamps the length at the end, and an
            // empty text inserts nothing.
            size_t from = text.empty() ? 0 : rng() % text.size();
            text.insert(at, text.substr(from, rng() % 40));
        }
        }
    }
    return text;
}

void run_loop(const std::function<std::string(std::string_view)>& check,
              const std::vector<std::string>& seeds) {
    std::mt19937 rng(1234);
    for (const std::string& seed : seeds) {
        ASSERT_EQ(check(seed), "") << seed;
        for (int i = 0; i < CASES_PER_SEED; ++i) {
            std::string input = mutate(seed, rng);
            std::string failure = check(input);
            ASSERT_EQ(failure, "") << "input: " << input;
        }
    }
}

TEST(FileChecks, SettingsReaderSurvivesMutations) {
    run_loop(file_checks::settings_case, file_checks::settings_seeds());
}

TEST(FileChecks, IndexReaderSurvivesMutations) {
    run_loop(file_checks::index_case, file_checks::index_seeds());
}

TEST(FileChecks, IndexDirectReaderAgreesWithTheTomlReader) {
    run_loop(file_checks::index_form_case, file_checks::index_form_seeds());
}

TEST(FileChecks, SystemsReaderSurvivesMutations) {
    run_loop(file_checks::systems_case, file_checks::systems_seeds());
}

TEST(FileChecks, SystemsDirectReaderAgreesWithTheTomlReader) {
    run_loop(file_checks::systems_form_case, file_checks::systems_form_seeds());
}

} // namespace
} // namespace orv
