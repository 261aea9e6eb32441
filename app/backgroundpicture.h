#pragma once

#include <QImage>
#include <QSize>

#include <future>

// The window's background at one size: the plain texture stretched over the whole
// window, the design's picture over it at its own aspect, centred. Only this one
// picture is kept; the two it is made from are read again when the size changes, which
// is rare, rather than held for the program's life.
class BackgroundPicture
{
public:
    // The two pictures as read, premultiplied as a pixmap would hold them.
    struct Sources
    {
        QImage texture;
        QImage design;
    };
    static Sources read();

    // Starts reading the sources on a thread of their own, so that the first layout
    // finds them decoded while the window was being built.
    void readAhead();
    // The background for a window of this size; the sources read ahead are used once.
    QImage compose(const QSize &size);

private:
    std::future<Sources> ahead;
};
