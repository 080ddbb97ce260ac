#pragma once
// A cursor over a library file in the fixed form our own writer gives it (index.toml,
// systems.toml), for reading it back without the TOML layer. Every reader returns false on the
// first byte the writer would not have written there, and then leaves the cursor where it was:
// a line is taken whole or not at all, so an optional line that does not match is left for the
// next reader (a number's output is then untouched; a string's may hold part of the line). Where
// a caller gives up, it leaves the whole text to the TOML reader.

#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

class WrittenForm {
  public:
    explicit WrittenForm(std::string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }

    bool literal(std::string_view lit) {
        if (text_.compare(at_, lit.size(), lit) != 0) return false;
        at_ += lit.size();
        return true;
    }

    bool string_line(std::string_view key, std::string& out) {
        return whole(
            [&] { return literal(key) && literal(" = \"") && string_body(out) && literal("\n"); });
    }

    bool u64_line(std::string_view key, uint64_t& out) {
        return whole([&] {
            uint64_t v = 0;
            if (!literal(key) || !literal(" = ") || !digits(v, UINT64_MAX) || !literal("\n")) {
                return false;
            }
            out = v;
            return true;
        });
    }

    bool i64_line(std::string_view key, int64_t& out) {
        return whole([&] {
            if (!literal(key) || !literal(" = ")) return false;
            const bool negative = literal("-");
            uint64_t magnitude = 0;
            const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
            if (!digits(magnitude, limit) || (negative && magnitude == 0) || !literal("\n")) {
                return false;
            }
            out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
            return true;
        });
    }

  private:
    // Runs one line's reader; when it fails, the cursor goes back to where the line began.
    template <typename Read> bool whole(Read read) {
        const size_t start = at_;
        if (read()) return true;
        at_ = start;
        return false;
    }

    // Decimal without sign, underscores or leading zeros, at most `limit`.
    bool digits(uint64_t& out, uint64_t limit) {
        const size_t start = at_;
        uint64_t v = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const auto d = uint64_t(text_[at_] - '0');
            if (v > (limit - d) / 10) return false;
            v = v * 10 + d;
            ++at_;
        }
        const size_t n = at_ - start;
        if (n == 0 || (n > 1 && text_[start] == '0')) return false;
        out = v;
        return true;
    }

    // The rest of a basic string after its opening quote, through the closing one: raw UTF-8
    // with the escapes toml::quote writes.
    bool string_body(std::string& out) {
        out.clear();
        while (at_ < text_.size()) {
            const size_t run = at_;
            while (at_ < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[at_]);
                if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) break;
                ++at_;
            }
            const std::string_view raw = text_.substr(run, at_ - run);
            if (!valid_utf8(raw)) return false;
            out += raw;
            if (at_ == text_.size()) return false;
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\' || at_ == text_.size()) return false;
            switch (text_[at_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'u': {
                // Only the control characters the writer escapes this way.
                if (text_.size() - at_ < 4) return false;
                unsigned v = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text_[at_++];
                    unsigned d;
                    if (h >= '0' && h <= '9')
                        d = unsigned(h - '0');
                    else if (h >= 'A' && h <= 'F')
                        d = unsigned(h - 'A' + 10);
                    else
                        return false;
                    v = v * 16 + d;
                }
                if (v >= 0x20 && v != 0x7F) return false;
                out += static_cast<char>(v);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    std::string_view text_;
    size_t at_ = 0;
};

} // namespace orv
