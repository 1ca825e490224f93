/* Prints the name of the cursor the X server shows at the pointer (empty
 * when the cursor was made without a name, as a bare font cursor is). */
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) return 1;
    int event_base, error_base, major = 2, minor = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base) || !XFixesQueryVersion(display, &major, &minor) ||
        major < 2)
        return 1;
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return 1;
    printf("%s\n", image->name ? image->name : "");
    XFree(image);
    XCloseDisplay(display);
    return 0;
}
