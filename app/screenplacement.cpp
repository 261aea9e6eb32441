#include "screenplacement.h"

int screenIndexForWindow(int frameX, bool maximized, const QList<QRect> &available)
{
    if (available.size() <= 1)
        return 0;
    const int x = maximized ? frameX + 8 : frameX;
    for (int i = 0; i < available.size(); ++i) {
        const QRect &r = available.at(i);
        if (x < r.left() + r.width())
            return i;
    }
    // Beyond every screen: the last one is nearest.
    return available.size() - 1;
}
