// levmark-startwatch: reports when the first top-level window appears on the X display
// named by $DISPLAY and when its first picture is on the server, for the whole-program
// benchmark (bench/harness.py). Start it before the program it watches; it prints
// "ready" once it listens, then one line:
//   mapped <seconds> painted <seconds> size <width>x<height>
// with CLOCK_MONOTONIC times, the clock Python's time.monotonic() reads.

#include <xcb/xcb.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A row across the middle of the window: before the first paint it is one colour, after
// it crosses the meters and the clock face.
bool painted(xcb_connection_t *connection, xcb_window_t window, int width, int height)
{
    const auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, int16_t(height / 2),
                                      uint16_t(width), 1, ~0u);
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(connection, cookie, nullptr), &std::free);
    if (!image)
        return false;
    const uint8_t *data = xcb_get_image_data(image.get());
    const int length = xcb_get_image_data_length(image.get());
    for (int i = 4; i + 3 < length; i += 4) {
        for (int b = 0; b < 3; ++b) {
            if (data[i + b] != data[b])
                return true;
        }
    }
    return false;
}

} // namespace

int main()
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "levmark-startwatch: cannot open the display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    {
        // A round trip: the selection is in force before "ready".
        Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    xcb_window_t window = 0;
    double mapped = 0;
    while (!window) {
        Reply<xcb_generic_event_t> event(xcb_wait_for_event(connection), &std::free);
        if (!event) {
            std::fprintf(stderr, "levmark-startwatch: the display went away\n");
            return 1;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event.get());
            if (!map->override_redirect) {
                mapped = now();
                window = map->window;
            }
        }
    }

    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    if (!geometry) {
        std::fprintf(stderr, "levmark-startwatch: the window went away\n");
        return 1;
    }
    const int width = geometry->width;
    const int height = geometry->height;
    const double giveUp = mapped + 30.0;
    while (!painted(connection, window, width, height)) {
        if (now() > giveUp) {
            std::fprintf(stderr, "levmark-startwatch: nothing was painted\n");
            return 1;
        }
        usleep(500);
    }
    std::printf("mapped %.6f painted %.6f size %dx%d\n", mapped, now(), width, height);
    xcb_disconnect(connection);
    return 0;
}
