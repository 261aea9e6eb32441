#include "silencelegend.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPaintEvent>

#include <cmath>

const QColor SilenceLegend::PlateColor(210, 0, 0, 215);
const QColor SilenceLegend::LetterColor(255, 255, 255);

SilenceLegend::SilenceLegend(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QFont SilenceLegend::letterFont(int capHeight)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(qMax(1, capHeight));
    // Capitals take about three quarters of the pixel size in most faces; the font
    // chosen says exactly.
    const qreal share = QFontMetricsF(font).capHeight() / font.pixelSize();
    if (share > 0)
        font.setPixelSize(qMax(1, int(std::ceil(capHeight / share))));
    while (QFontMetricsF(font).capHeight() < capHeight && font.pixelSize() < 4 * capHeight)
        font.setPixelSize(font.pixelSize() + 1);
    return font;
}

void SilenceLegend::setLegend(const QString &word, const QString &elapsed)
{
    if (word == m_word && elapsed == m_elapsed)
        return;
    m_word = word;
    m_elapsed = elapsed;
    stale = true;
    update();
}

void SilenceLegend::resizeEvent(QResizeEvent *)
{
    stale = true;
}

void SilenceLegend::drawPicture()
{
    const qreal ratio = devicePixelRatioF();
    picture = QPixmap(size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    stale = false;
    if (width() <= 0 || height() <= 0)
        return;

    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal h = height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(PlateColor);
    painter.drawRoundedRect(QRectF(rect()), h * 0.1, h * 0.1);

    // Two lines of capitals with the gaps around and between them.
    const int cap = int(std::ceil(h * CapHeightShare));
    const qreal gap = (h - 2 * cap) / 3.0;
    const QFont font = letterFont(cap);
    const QFontMetricsF metrics(font);
    const qreal room = width() - 2 * qMax<qreal>(1.0, h * 0.06);
    painter.setFont(font);
    painter.setPen(LetterColor);
    const QString lines[2] = {m_word, m_elapsed};
    for (int i = 0; i < 2; ++i) {
        const qreal advance = metrics.horizontalAdvance(lines[i]);
        if (advance <= 0)
            continue;
        // Too long a word is narrowed, never lowered: its height is what carries it
        // across the room.
        const qreal narrow = qMin<qreal>(1.0, room / advance);
        painter.save();
        painter.translate(width() / 2.0, gap + cap + i * (cap + gap));
        painter.scale(narrow, 1.0);
        painter.drawText(QPointF(-advance / 2.0, 0), lines[i]);
        painter.restore();
    }
}

void SilenceLegend::paintEvent(QPaintEvent *event)
{
    if (stale || picture.size() != size() * devicePixelRatioF())
        drawPicture();
    QPainter painter(this);
    painter.drawPixmap(event->rect(), picture,
                       QRectF(QPointF(event->rect().topLeft()) * devicePixelRatioF(),
                              QSizeF(event->rect().size()) * devicePixelRatioF()));
}
