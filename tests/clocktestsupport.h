#pragma once

#include "clocktime.h"
#include "widgettestsupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QWidget>
#include <QtTest>

// A moment the test moves by hand; clocks read it through their time source.
struct FixedClock
{
    QDateTime moment;
    ClockSource source()
    {
        return [this] { return moment; };
    }

    // Brings a clock to a moment through its own polling, as its timer would: the
    // second before, then the moment itself.
    template <typename Clock>
    void bringTo(Clock &clock, const QDateTime &at)
    {
        moment = at.addSecs(-1);
        clock.checkTime();
        moment = at;
        clock.checkTime();
    }
};


// The widget's own painting over a transparent image: no window background.
inline QImage renderWidget(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline bool inked(const QImage &image, const QPoint &p)
{
    return qAlpha(image.pixel(p)) >= 128;
}

inline bool blank(const QImage &image, const QPoint &p)
{
    return qAlpha(image.pixel(p)) == 0;
}

inline bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

// A value of the same type that differs from the given one.
inline QVariant otherValue(const QVariant &value)
{
    switch (int(value.type())) {
    case QMetaType::Bool:
        return !value.toBool();
    case QMetaType::Int:
        return value.toInt() + 1;
    case QMetaType::Float:
        return QVariant::fromValue(value.value<float>() + 1.0f);
    case QMetaType::QColor: {
        const QColor c = value.value<QColor>();
        return QColor(255 - c.red(), c.green(), c.blue(), c.alpha());
    }
    case QMetaType::QFont: {
        QFont f = value.value<QFont>();
        f.setPointSize(f.pointSize() + 3);
        return f;
    }
    default:
        return QVariant();
    }
}
