#include "hvrppmmeter.h"

#include <QLinearGradient>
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

QString HVRPPMMeter::backgroundImagePath() const
{
    const QByteArray folder = qgetenv(m_skinEnvironmentVariable.toLatin1().constData());
    return QString::fromLatin1(folder) + QLatin1Char('/') + m_ppmMeterBackgroundFileName;
}

void HVRPPMMeter::loadBackgroundImage()
{
    // A failed read leaves no picture, never the previous one.
    backgroundImage = QImage(backgroundImagePath());
}

bool HVRPPMMeter::calculateBarHeight()
{
    dBValue = scale.clamp(dBValue);
    const int h = height();
    const int previous = barHeight;
    barHeight = scale.heightOf(dBValue, h, m_dinCurve);
    zeroHeight = scale.zeroHeightOf(h, m_dinCurve);
    return barHeight != previous;
}

namespace {

// Rows first..last inclusive, full width, clipped to the widget; an inverted range
// draws nothing. Rows are 64-bit: a near-degenerate scale can put the 0 dB point
// at the ends of int, and the row maths must not overflow then.
void fillRows(QPainter &painter, int width, int height, qint64 first, qint64 last, const QBrush &brush)
{
    first = qMax<qint64>(first, 0);
    last = qMin<qint64>(last, height - 1);
    if (last < first)
        return;
    painter.fillRect(QRect(0, int(first), width, int(last - first + 1)), brush);
}

// A stale bar keeps its hue but loses most of its light, so it reads as "not live"
// from across the room while the level stays visible.
QColor dimmed(const QColor &color)
{
    constexpr int Percent = 50;
    return QColor(color.red() * Percent / 100, color.green() * Percent / 100, color.blue() * Percent / 100,
                  color.alpha());
}

} // namespace

void HVRPPMMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    if (!backgroundImage.isNull())
        painter.drawImage(0, 0, backgroundImage);

    const int w = width();
    const int h = height();
    const qint64 half = truncToInt(h * 0.5 + 0.5);
    const qint64 bar = barHeight;
    const qint64 zero = zeroHeight;

    QLinearGradient backgroundGradient(0, half, 0, 0);
    backgroundGradient.setColorAt(0, m_minBackgroundColor);
    backgroundGradient.setColorAt(1, m_maxBackgroundColor);
    const QColor minColor = m_signalLive ? m_minColor : dimmed(m_minColor);
    const QColor maxColor = m_signalLive ? m_maxColor : dimmed(m_maxColor);
    QLinearGradient barGradient(0, half, 0, 0);
    barGradient.setColorAt(0, minColor);
    barGradient.setColorAt(1, maxColor);

    if (m_gradientBackground) {
        fillRows(painter, w, h, half, 2 * half - 1, m_minBackgroundColor);
        fillRows(painter, w, h, 0, half - 1, backgroundGradient);
    } else {
        fillRows(painter, w, h, h - zero, h - 1, m_minBackgroundColor);
        fillRows(painter, w, h, 0, h - zero - 1, m_maxBackgroundColor);
    }

    if (m_gradientForground) {
        const qint64 solid = qMin(bar, half + 2);
        fillRows(painter, w, h, h - solid, h - 1, minColor);
        if (bar > half)
            fillRows(painter, w, h, 2 * half - bar, half - 1, barGradient);
    } else if (bar > zero) {
        fillRows(painter, w, h, h - zero, h - 1, minColor);
        fillRows(painter, w, h, h - bar, h - zero - 1, maxColor);
    } else {
        fillRows(painter, w, h, h - bar, h - 1, minColor);
    }
}
