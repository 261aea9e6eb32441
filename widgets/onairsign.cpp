#include "onairsign.h"

#include "silencelegend.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

// A studio's ON AIR light is red; MIC LIVE is told from it by an amber hue, and by its words.
const QColor OnAirSign::OnAirColor(210, 0, 0);
const QColor OnAirSign::MicLiveColor(224, 112, 0);
const QColor OnAirSign::LetterColor(255, 255, 255);

OnAirSign::OnAirSign(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void OnAirSign::setState(bool onAir, bool micLive)
{
    if (onAir == air && micLive == mic)
        return;
    air = onAir;
    mic = micLive;
    setVisible(air || mic);
    update();
}

QRect OnAirSign::onAirRect() const
{
    const int gap = int(std::lround(height() * GapShare));
    return QRect(0, 0, width(), (height() - gap) / 2);
}

QRect OnAirSign::micLiveRect() const
{
    const QRect top = onAirRect();
    return QRect(0, height() - top.height(), width(), top.height());
}

void OnAirSign::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int cap = int(std::ceil(onAirRect().height() * CapHeightShare));
    const QFont font = SilenceLegend::letterFont(cap);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    const auto plate = [&](const QRect &area, const QColor &colour, const QString &word) {
        const qreal h = area.height();
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(area), h * 0.15, h * 0.15);
        // Too long a word is narrowed, never lowered.
        const qreal room = area.width() - 2 * qMax<qreal>(1.0, h * 0.15);
        const qreal advance = metrics.horizontalAdvance(word);
        const qreal narrow = advance > 0 ? qMin<qreal>(1.0, room / advance) : 1.0;
        painter.save();
        painter.translate(area.center().x() + 0.5, area.top() + (h + metrics.capHeight()) / 2.0);
        painter.scale(narrow, 1.0);
        painter.setPen(LetterColor);
        painter.drawText(QPointF(-advance / 2.0, 0), word);
        painter.restore();
    };
    if (air)
        plate(onAirRect(), OnAirColor, QStringLiteral("ON AIR"));
    if (mic)
        plate(micLiveRect(), MicLiveColor, QStringLiteral("MIC LIVE"));
}
