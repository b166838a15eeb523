/* x11_window_tool close|state TITLE
 *
 * close: sends the window-manager close request (WM_DELETE_WINDOW) to the
 *        top-level window with that title, as a desktop's close button does.
 * state: prints "viewable", "hidden" or "absent" for that window.
 * Exit code 0 on success, 1 when the display cannot be opened, 2 on misuse,
 * 3 when "close" finds no such window. */
#include <stdio.h>
#include <string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

static int has_title(Display *display, Window window, const char *title) {
    char *name = NULL;
    int matches = 0;
    if (XFetchName(display, window, &name) && name) {
        matches = strcmp(name, title) == 0;
        XFree(name);
    }
    return matches;
}

/* The top-level windows are the root's children (no window manager under Xvfb)
 * or one level further down (reparenting window managers). A tray icon's
 * fallback window may carry the same title, so the largest match wins. */
static void find_window(Display *display, Window parent, const char *title, int depth, Window *best, long *best_area) {
    Window root_return, parent_return, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (has_title(display, children[i], title) && XGetWindowAttributes(display, children[i], &attributes)) {
            long area = (long)attributes.width * attributes.height;
            if (area > *best_area) {
                *best = children[i];
                *best_area = area;
            }
        }
        if (depth > 0) find_window(display, children[i], title, depth - 1, best, best_area);
    }
    if (children) XFree(children);
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[1], "close") != 0 && strcmp(argv[1], "state") != 0)) {
        fputs("usage: x11_window_tool close|state TITLE\n", stderr);
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fputs("x11_window_tool: cannot open the display\n", stderr);
        return 1;
    }
    Window window = 0;
    long area = -1;
    find_window(display, DefaultRootWindow(display), argv[2], 1, &window, &area);
    int status = 0;
    if (strcmp(argv[1], "state") == 0) {
        XWindowAttributes attributes;
        if (!window || !XGetWindowAttributes(display, window, &attributes)) puts("absent");
        else puts(attributes.map_state == IsViewable ? "viewable" : "hidden");
    } else if (!window) {
        fprintf(stderr, "x11_window_tool: no window titled %s\n", argv[2]);
        status = 3;
    } else {
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return status;
}
