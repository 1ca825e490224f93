// Draws the Mabrint application icon: an "M" traced as a rising price line,
// ending in an arrow, on a rounded square of the product's blue. Renders
// every size from the same 256-unit drawing, so small sizes stay sharp.
//   make-icons builds and runs this: make_icons <output folder> <size>...
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void rounded_square(cairo_t* cr, double x, double y, double side, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + side - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + side - r, y + side - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + side - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void draw(cairo_t* cr, int size) {
    cairo_scale(cr, size / 256.0, size / 256.0);
    // Small sizes get a heavier line so the letter survives 16 px.
    const double line = size <= 24 ? 40 : size <= 48 ? 34 : 30;

    rounded_square(cr, 8, 8, 240, 52);
    cairo_pattern_t* bg = cairo_pattern_create_linear(8, 8, 248, 248);
    cairo_pattern_add_color_stop_rgb(bg, 0, 0x5b / 255.0, 0x9b / 255.0, 1.0);
    cairo_pattern_add_color_stop_rgb(bg, 1, 0x1f / 255.0, 0x5f / 255.0, 0xd6 / 255.0);
    cairo_set_source(cr, bg);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(bg);
    cairo_set_source_rgb(cr, 0x16 / 255.0, 0x4a / 255.0, 0xa8 / 255.0);
    cairo_set_line_width(cr, 6);
    cairo_stroke(cr);

    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, line);
    // The letter: up the left stem, down to the middle, up to the right.
    cairo_move_to(cr, 56, 198);
    cairo_line_to(cr, 56, 74);
    cairo_line_to(cr, 128, 150);
    cairo_line_to(cr, 190, 84);
    cairo_stroke(cr);
    // The right stem, and the arrow head the line runs into.
    cairo_move_to(cr, 200, 120);
    cairo_line_to(cr, 200, 198);
    cairo_stroke(cr);
    cairo_move_to(cr, 224, 44);
    cairo_line_to(cr, 220, 112);
    cairo_line_to(cr, 158, 64);
    cairo_close_path(cr);
    cairo_fill(cr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <size>...\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) return 2;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(surface);
        draw(cr, size);
        cairo_destroy(cr);
        const std::string path = std::string(argv[1]) + "/mabrint-" + std::to_string(size) + ".png";
        const cairo_status_t st = cairo_surface_write_to_png(surface, path.c_str());
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), cairo_status_to_string(st));
            return 1;
        }
    }
    return 0;
}
