#pragma once
// Where a frameless window is resized from. It has no border for the window
// manager to grab: a thin band inside the page's edges takes that part, as a
// title bar takes the move, and shows the matching cursor.
#include <optional>

namespace mabrint::desktop {

enum class ResizeEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

constexpr int kResizeBand = 5;     // px inside each edge
constexpr int kResizeCorner = 16;  // px along an edge that belong to its corner

// The edge or corner under the point (x, y) of a page `width` × `height`
// px, or none inside the bands.
std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height);

// The cursor shown over an edge, by its CSS name ("nw-resize", …), which
// the cursor themes and GDK's fallback to the X cursor font both know.
const char* resize_cursor_name(ResizeEdge edge);

}  // namespace mabrint::desktop
