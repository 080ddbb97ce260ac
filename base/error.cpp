/*
 * Prints an error's context chain: in full with ": " between texts, or briefly as the outermost
 * text and the root only.
 */
#include "base/error.h"

namespace orv {

std::string Error::to_string() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
        if (i) out += ": ";
        out += chain_[i];
    }
    return out;
}

std::string Error::brief() const {
    if (chain_.empty()) return {};
    // A single text is returned alone; with two texts, brief gives the same as to_string.
    if (chain_.size() == 1) return chain_.front();
    return chain_.front() + ": " + chain_.back();
}

} // namespace orv
