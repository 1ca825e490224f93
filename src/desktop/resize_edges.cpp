/*
 * Turns a pointer position into the edge or corner it would resize, and that edge into a cursor
 * name, with no state kept between calls.
 */
#include "desktop/resize_edges.hpp"

namespace mabrint::desktop {

std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height) {
    // The right and bottom limits are exclusive: at width 800, x 799.5 is still inside and 800 is
    // not.
    if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    const bool left = x < kResizeBand, right = x >= width - kResizeBand;
    const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
    if (!left && !right && !top && !bottom) return std::nullopt;
    const bool near_left = x < kResizeCorner, near_right = x >= width - kResizeCorner;
    const bool near_top = y < kResizeCorner, near_bottom = y >= height - kResizeCorner;
    // Corners come before plain edges, or they would never be reached. At 800 × 600, (10, 3) lies
    // in the top band and within 16 of the left, so it gives NorthWest, while (10, 10) is in no
    // band and has already returned nothing.
    if ((top && near_left) || (left && near_top)) return ResizeEdge::NorthWest;
    if ((top && near_right) || (right && near_top)) return ResizeEdge::NorthEast;
    if ((bottom && near_left) || (left && near_bottom)) return ResizeEdge::SouthWest;
    if ((bottom && near_right) || (right && near_bottom)) return ResizeEdge::SouthEast;
    if (top) return ResizeEdge::North;
    if (bottom) return ResizeEdge::South;
    return left ? ResizeEdge::West : ResizeEdge::East;
}

const char* resize_cursor_name(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::NorthWest: return "nw-resize";
        case ResizeEdge::North: return "n-resize";
        case ResizeEdge::NorthEast: return "ne-resize";
        case ResizeEdge::West: return "w-resize";
        case ResizeEdge::East: return "e-resize";
        case ResizeEdge::SouthWest: return "sw-resize";
        case ResizeEdge::South: return "s-resize";
        case ResizeEdge::SouthEast: return "se-resize";
    }
    return "default";
}

}  // namespace mabrint::desktop
