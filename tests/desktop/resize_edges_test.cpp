#include "desktop/resize_edges.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace mabrint::desktop;

namespace {
// The cursor a point of a 1300 × 720 page shows: "" where it shows the page's own.
std::string cursor_at(double x, double y) {
    auto edge = resize_edge_at(x, y, 1300, 720);
    return edge ? resize_cursor_name(*edge) : "";
}
}  // namespace

TEST(ResizeEdges, EachEdgeAndCornerShowsItsCursor) {
    struct Case {
        double x, y;
        const char* cursor;
    } cases[] = {
        // the middles of the four edges, on their outermost and innermost pixel
        {650, 0, "n-resize"},   {650, 4, "n-resize"},     {650, 719, "s-resize"}, {650, 715, "s-resize"},
        {0, 360, "w-resize"},   {4, 360, "w-resize"},     {1299, 360, "e-resize"}, {1295, 360, "e-resize"},
        // the corners themselves
        {0, 0, "nw-resize"},    {1299, 0, "ne-resize"},   {0, 719, "sw-resize"},  {1299, 719, "se-resize"},
        // the last 16 px of an edge belong to its corner, from either side
        {15, 0, "nw-resize"},   {0, 15, "nw-resize"},     {16, 0, "n-resize"},    {0, 16, "w-resize"},
        {1284, 2, "ne-resize"}, {1283, 2, "n-resize"},    {1297, 15, "ne-resize"}, {1297, 16, "e-resize"},
        {2, 704, "sw-resize"},  {2, 703, "w-resize"},     {15, 717, "sw-resize"}, {16, 717, "s-resize"},
        {1284, 717, "se-resize"}, {1297, 704, "se-resize"}, {1283, 717, "s-resize"}, {1297, 703, "e-resize"},
        // inside the bands the page keeps its cursor, even near a corner
        {5, 5, ""},   {10, 10, ""},  {1294, 5, ""}, {5, 714, ""}, {1294, 714, ""}, {650, 360, ""},
        {650, 5, ""}, {5, 360, ""},  {650, 714, ""}, {1294, 360, ""},
        // outside the page: no edge
        {-1, 360, ""}, {650, -1, ""}, {1300, 360, ""}, {650, 720, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cursor_at(c.x, c.y), c.cursor) << c.x << ", " << c.y;
}
