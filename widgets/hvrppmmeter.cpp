#include "hvrppmmeter.h"

#include <QBackingStore>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

HVRPPMMeter::HVRPPMMeter(QWidget *parent)
    : QWidget(parent)
{
    loadBackgroundImage();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(tr("PPM Meter"));
    resize(16, 200);
}

HVRPPMMeter::~HVRPPMMeter() = default;

void HVRPPMMeter::setdBPosition(double_db NewdBPosition)
{
    dBValue = NewdBPosition;
    update();
    emit dBPositionSet();
}

void HVRPPMMeter::setMeterScale(const MeterScale &value)
{
    scale = value;
    update();
}

void HVRPPMMeter::setMindBPosition(double value)
{
    if (!(value != scale.mindB))
        return;
    scale = MeterScale::fromRange(value, scale.maxdB);
    update();
}

void HVRPPMMeter::setMaxdBPosition(double value)
{
    if (!(value != scale.maxdB))
        return;
    scale = MeterScale::fromRange(scale.mindB, value);
    update();
}

void HVRPPMMeter::setReleasePerSecond(double value)
{
    if (value != m_releasePerSecond)
        m_releasePerSecond = value;
}

void HVRPPMMeter::setDINCurve(bool value)
{
    if (value == m_dinCurve)
        return;
    m_dinCurve = value;
    update();
}

void HVRPPMMeter::setGradientBackground(bool value)
{
    if (value == m_gradientBackground)
        return;
    m_gradientBackground = value;
    update();
}

void HVRPPMMeter::setGradientForground(bool value)
{
    if (value == m_gradientForground)
        return;
    m_gradientForground = value;
    update();
}

// The colour setters repaint even for an unchanged colour; designers rely on it.
void HVRPPMMeter::setMaxColor(const QColor &color)
{
    m_maxColor = color;
    update();
}

void HVRPPMMeter::setMinColor(const QColor &color)
{
    m_minColor = color;
    update();
}

void HVRPPMMeter::setMaxBackgroundColor(const QColor &color)
{
    m_maxBackgroundColor = color;
    update();
}

void HVRPPMMeter::setMinBackgroundColor(const QColor &color)
{
    m_minBackgroundColor = color;
    update();
}

void HVRPPMMeter::setSkinEnvironmentVariable(const QString &name)
{
    if (name == m_skinEnvironmentVariable)
        return;
    m_skinEnvironmentVariable = name;
    loadBackgroundImage();
    update();
}

void HVRPPMMeter::setPPMMeterBackgroundFileName(const QString &name)
{
    if (name == m_ppmMeterBackgroundFileName)
        return;
    m_ppmMeterBackgroundFileName = name;
    loadBackgroundImage();
    update();
}

void HVRPPMMeter::setSignalLive(bool live)
{
    if (live == m_signalLive)
        return;
    m_signalLive = live;
    update();
}

const QColor HVRPPMMeter::PeakHoldColor(240, 240, 240);

void HVRPPMMeter::setPeakHoldShown(bool shown)
{
    if (shown == m_peakHoldShown)
        return;
    m_peakHoldShown = shown;
    placeMarker();
}

void HVRPPMMeter::setPeakHoldLevel(double dB)
{
    if (dB == m_peakHoldLevel)
        return;
    m_peakHoldLevel = dB;
    placeMarker();
}

// The marker's top row is where the bar's top edge stands at the held level, so a
// bar that reaches it is capped by it; it grows with the meter and stays inside.
QRect HVRPPMMeter::markerRowsNow() const
{
    if (!m_peakHoldShown || !(m_peakHoldLevel > scale.mindB))
        return QRect();
    const int h = height();
    const int thickness = qMax(1, h / 200);
    if (h < thickness)
        return QRect();
    const int held = scale.heightOf(scale.clamp(m_peakHoldLevel), h, m_dinCurve);
    return QRect(0, qBound(0, h - held, h - thickness), width(), thickness);
}

void HVRPPMMeter::placeMarker()
{
    const QRect now = markerRowsNow();
    if (now == markerRows)
        return;
    update(QRegion(markerRows) + QRegion(now));
    markerRows = now;
}

QString HVRPPMMeter::backgroundImagePath() const
{
    const QByteArray folder = qgetenv(m_skinEnvironmentVariable.toLatin1().constData());
    return QString::fromLatin1(folder) + QLatin1Char('/') + m_ppmMeterBackgroundFileName;
}

void HVRPPMMeter::loadBackgroundImage()
{
    // A failed read leaves no picture, never the previous one. Without a file name the
    // path is a folder: reading it would only have every image plugin loaded to probe it.
    backgroundImage = m_ppmMeterBackgroundFileName.isEmpty() ? QImage() : QImage(backgroundImagePath());
}

bool HVRPPMMeter::calculateBarHeight()
{
    dBValue = scale.clamp(dBValue);
    const int h = height();
    const int previous = barHeight;
    barHeight = scale.heightOf(dBValue, h, m_dinCurve);
    zeroHeight = scale.zeroHeightOf(h, m_dinCurve);
    markerRows = markerRowsNow();
    return barHeight != previous;
}

namespace {

// A stale bar keeps its hue but loses most of its light, so it reads as "not live"
// from across the room while the level stays visible.
QColor dimmed(const QColor &color)
{
    constexpr int Percent = 50;
    return QColor(color.red() * Percent / 100, color.green() * Percent / 100, color.blue() * Percent / 100,
                  color.alpha());
}

} // namespace

MeterLook HVRPPMMeter::look() const
{
    MeterLook look;
    look.minColor = m_signalLive ? m_minColor : dimmed(m_minColor);
    look.maxColor = m_signalLive ? m_maxColor : dimmed(m_maxColor);
    look.minBackgroundColor = m_minBackgroundColor;
    look.maxBackgroundColor = m_maxBackgroundColor;
    look.gradientBackground = m_gradientBackground;
    look.gradientBar = m_gradientForground;
    return look;
}

QRect HVRPPMMeter::rowsToRepaint() const
{
    const MeterLook current = look();
    const bool zeroShows = !current.gradientBackground || !current.gradientBar;
    if (!shown.valid || shown.size != size() || shown.look != current || (zeroShows && shown.zero != zeroHeight))
        return rect();
    const QPair<int, int> rows = meterRowsBetween(current, size(), shown.bar, barHeight);
    if (rows.first > rows.second)
        return QRect();
    return QRect(0, rows.first, width(), rows.second - rows.first + 1);
}

void HVRPPMMeter::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const MeterLook current = look();
    // Only a paint into the window's own pixels counts as what the screen shows, not
    // one into a picture of the meter.
    if (backingStore() && painter.paintEngine()->paintDevice() == backingStore()->paintDevice())
        shown = Shown{true, size(), current, barHeight, zeroHeight};
    // Six meters repaint up to a hundred times a second: copy prepared rows where the
    // background hides whatever lies under the meter, draw the fills where it does not.
    // The rows are one pixel each; a scaled screen gets its fills drawn at its own scale.
    if (MeterStrips::canKeep(current) && painter.deviceTransform().type() <= QTransform::TxTranslate)
        strips.paint(painter, current, size(), barHeight, zeroHeight, event->rect());
    else
        paintMeterFills(painter, current, size(), barHeight, zeroHeight, backgroundImage);
    if (markerRows.intersects(event->rect()))
        painter.fillRect(markerRows, m_signalLive ? PeakHoldColor : dimmed(PeakHoldColor));
}
