#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QString>
#include <QWidget>

// Counts the paint events a widget receives, so a test can tell whether a call asked
// for a repaint without looking inside the widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    int count = 0;
    QRegion region; // everything painted so far

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            region += static_cast<QPaintEvent *>(event)->region();
        }
        return false;
    }
};

// Delivers every pending update request, so a requested repaint has happened.
inline void flushPaints()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Sets an environment variable for one test and removes it again afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const QByteArray &name, const QByteArray &value)
        : m_name(name)
    {
        qputenv(m_name.constData(), value);
    }
    ~ScopedEnv() { qunsetenv(m_name.constData()); }

private:
    QByteArray m_name;
};

// Where two pictures first differ, or nothing when they are the same; expectedName
// says how the expected picture was made.
inline QString firstDifference(const QImage &actual, const QImage &expected, const QString &expectedName)
{
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("pixel %1,%2: %3, %4 %5")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y), 8, 16)
                    .arg(expectedName)
                    .arg(expected.pixel(x, y), 8, 16);
        }
    }
    return QString();
}

// What the window shows now, read back from the platform, against a paint of all of
// it: what a partial repaint left on the screen must be what a whole paint draws.
inline QString screenDifference(QWidget &window, const QString &wholeName)
{
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != whole.size())
        return QStringLiteral("the screen shows %1x%2").arg(shown.width()).arg(shown.height());
    return firstDifference(shown, whole, wholeName);
}
