/*
 * Builds Path values for the canvas under one set of rules. segments_path replays raw segments,
 * rejects any non-finite coordinate and normalises where sub-paths start. rounded_rect_path and
 * circle_path first emit an outline into a local PathSink through the templated emitters of
 * shapes.h. They then pass the collected segments through segments_path, so shape paths and
 * hand-built paths come out alike.
 */
#include "ui/canvas/path.h"

#include "ui/canvas/shapes.h"

#include <cmath>

namespace orv {
namespace {

// Gives the shape emitters the move, line, cubic and close calls they expect; each call appends
// exactly one segment in emit order.
struct PathSink {
    std::vector<PathSegment> out;
    void move(float x, float y) { out.push_back({PathSegment::Move, {x, y}}); }
    void line(float x, float y) { out.push_back({PathSegment::Line, {x, y}}); }
    void cubic(float x1, float y1, float x2, float y2, float x, float y) {
        out.push_back({PathSegment::Cubic, {x1, y1, x2, y2, x, y}});
    }
    void close() { out.push_back({PathSegment::Close, {}}); }
};

} // namespace

std::optional<Path> segments_path(std::span<const PathSegment> segments) {
    Path p;
    bool open = false;   // a move has been given
    bool drawn = false;  // the current sub-path has a line or curve
    bool any = false;    // some sub-path has one
    PathSegment start{}; // last move point
    bool closed = false;
    for (const PathSegment& s : segments) {
        // Only the coordinates an op uses are checked (six for a cubic, two for a move or line,
        // none for a close), so unused slots never cause a rejection.
        size_t n = s.op == PathSegment::Cubic ? 6 : s.op == PathSegment::Close ? 0 : 2;
        for (size_t i = 0; i < n; ++i) {
            if (!std::isfinite(s.v[i])) return std::nullopt;
        }
        switch (s.op) {
        case PathSegment::Move:
            // A move whose sub-path has drawn nothing is dropped: Move(1,1), Move(2,2), Line(3,3)
            // keeps only Move(2,2) and the line.
            if (open && !drawn && !p.segments.empty() && p.segments.back().op == PathSegment::Move)
                p.segments.pop_back();
            p.segments.push_back(s);
            start = s;
            open = true;
            drawn = false;
            closed = false;
            break;
        case PathSegment::Line:
        case PathSegment::Cubic:
            // For Move(1,1), Line(3,3), Close, Line(5,0), this inserts Move(1,1) before the last
            // line, giving five segments.
            if (!open || closed) {
                // A sub-path without its own move starts at the last move point (or the origin).
                PathSegment m = open ? start : PathSegment{};
                p.segments.push_back(m);
                start = m;
                open = true;
                closed = false;
            }
            p.segments.push_back(s);
            drawn = any = true;
            break;
        case PathSegment::Close:
            // A close is kept at most once per sub-path and only after something was drawn;
            // repeated closes and closes of empty sub-paths are dropped.
            if (open && drawn && !closed) {
                p.segments.push_back(s);
                closed = true;
            }
            break;
        }
    }
    // any is never reset by later moves, so one drawn sub-path is enough, and a trailing lone move
    // stays in the output.
    if (!any) return std::nullopt;
    return p;
}

std::optional<Path> rounded_rect_path(float x, float y, float w, float h,
                                      std::array<float, 4> radii) {
    PathSink sink;
    // The emitter refuses non-finite or negative sizes; radius clamping also happens inside it.
    if (!emit_rounded_rect(sink, x, y, w, h, radii)) return std::nullopt;
    return segments_path(sink.out);
}

std::optional<Path> circle_path(float cx, float cy, float r) {
    PathSink sink;
    if (!emit_circle(sink, cx, cy, r)) return std::nullopt;
    return segments_path(sink.out);
}

} // namespace orv
