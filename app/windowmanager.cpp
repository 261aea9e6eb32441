#include "windowmanager.h"

#include <QGuiApplication>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

FullScreenProbe probe = nullptr;

// A generous bound: managers list a few hundred atoms at most.
constexpr uint32_t MaxSupported = 4096;

xcb_atom_t existingAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name);
    xcb_generic_error_t *error = nullptr;
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, &error);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    std::free(error);
    return atom;
}

// The 32-bit values of a window's property of the given type; none when the window
// is gone or the property is absent or of another type.
QVector<quint32> property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                          uint32_t maxValues)
{
    QVector<quint32> values;
    if (name == XCB_ATOM_NONE || window == XCB_WINDOW_NONE)
        return values;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, name, type, 0, maxValues);
    xcb_generic_error_t *error = nullptr;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, &error);
    if (reply && reply->type == type && reply->format == 32) {
        const int count = xcb_get_property_value_length(reply) / 4;
        const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
        values = QVector<quint32>(data, data + count);
    }
    std::free(reply);
    std::free(error);
    return values;
}

WindowManagerHints readHints(xcb_connection_t *connection, xcb_window_t root)
{
    WindowManagerHints hints;
    const xcb_atom_t check = existingAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    const QVector<quint32> rootCheck = property(connection, root, check, XCB_ATOM_WINDOW, 1);
    hints.rootCheck = rootCheck.value(0);
    const QVector<quint32> self = property(connection, hints.rootCheck, check, XCB_ATOM_WINDOW, 1);
    hints.checkWindowNamesItself = self.value(0);
    hints.supported = property(connection, root, existingAtom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM,
                               MaxSupported);
    hints.fullScreenAtom = existingAtom(connection, "_NET_WM_STATE_FULLSCREEN");
    return hints;
}

bool askDisplayServer()
{
    if (!QX11Info::isPlatformX11())
        return true;
    xcb_connection_t *connection = QX11Info::connection();
    if (!connection)
        return true;
    return windowManagerGrantsFullScreen(readHints(connection, QX11Info::appRootWindow()));
}

} // namespace

bool windowManagerGrantsFullScreen(const WindowManagerHints &hints)
{
    return hints.rootCheck != 0 && hints.checkWindowNamesItself == hints.rootCheck && hints.fullScreenAtom != 0
           && hints.supported.contains(hints.fullScreenAtom);
}

void setFullScreenProbe(FullScreenProbe newProbe)
{
    probe = newProbe;
}

bool platformGrantsFullScreen()
{
    return probe ? probe() : askDisplayServer();
}
