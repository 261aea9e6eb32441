/*
 * Paints the 986 x 580 background of the meter window on top of a metal texture and returns it as
 * an image. drawPanel lays the layers down in order, and each helper paints over what is already
 * there, so drop shadows and light lips come before the bodies they surround. Positions are fixed
 * pixel coordinates, but the rows of the printed scales come from MeterScale, which ties the print
 * to the meter rectangles. Apart from the colour constants the helpers share only the painter,
 * whose current pen gives drawCentred its colour.
 */
#include "panels.h"

#include "meterscale.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

const QColor kTickColour(236, 236, 232);
const QColor kSpineColour(128, 130, 134);
// The red of the overload rails and of the short ticks above 0 dB; the figure 5 uses a lighter
// shade of it.
const QColor kRedZone(222, 36, 28);

QFont dejaVu(int pixelSize, bool bold, qreal spacing = 0)
{
    // The size is in pixels, not points, so the lettering fits the fixed coordinates whatever
    // resolution the target reports.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    if (spacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// Text centred on a point; letter spacing trails the last glyph, so it is taken off.
void drawCentred(QPainter &p, const QPointF &centre, const QString &text, const QFont &font)
{
    // Only the font is set here, so callers must choose the pen first. The font stays set on the
    // painter afterwards.
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(text) - font.letterSpacing();
    // Centres the height of the capitals, not the whole line with its descenders: a cap height of
    // 13 puts the baseline 6.5 below the centre.
    const qreal baseline = centre.y() + (metrics.capHeight()) / 2.0;
    p.drawText(QPointF(centre.x() - width / 2.0, baseline), text);
}

// A dark plate set into the metal: light lip below, shadow above.
void drawRecess(QPainter &p, const QRectF &rect, qreal radius, const QColor &top, const QColor &bottom)
{
    p.save();
    p.setPen(Qt::NoPen);
    // Both offset copies are mostly covered by the plate painted next, which leaves about a pixel
    // of light at the lower right and of shadow at the upper left.
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawRoundedRect(rect.translated(0.8, 1.2), radius, radius);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawRoundedRect(rect.translated(-0.6, -0.9), radius, radius);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0.0, top);
    fill.setColorAt(1.0, bottom);
    p.setBrush(fill);
    p.drawRoundedRect(rect, radius, radius);
    // Inner shadow along the top edge sells the depth.
    QLinearGradient inner(rect.topLeft(), rect.topLeft() + QPointF(0, 6));
    // The gradient is only 6 pixels tall. Past its end the last colour, fully transparent, carries
    // on, so filling the whole plate again darkens the top edge alone and still follows the
    // rounded corners.
    inner.setColorAt(0.0, QColor(0, 0, 0, 120));
    inner.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setBrush(inner);
    p.drawRoundedRect(rect, radius, radius);
    p.restore();
}

void drawScrew(QPainter &p, const QPointF &centre, qreal radius, qreal slotAngle)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawEllipse(centre + QPointF(0.6, 0.9), radius + 0.8, radius + 0.8);
    p.setBrush(QColor(0, 0, 0, 130));
    p.drawEllipse(centre + QPointF(-0.4, -0.5), radius + 0.8, radius + 0.8);
    QRadialGradient head(centre + QPointF(-radius * 0.35, -radius * 0.4), radius * 1.5);
    head.setColorAt(0.0, QColor(236, 238, 240));
    head.setColorAt(0.6, QColor(160, 163, 168));
    head.setColorAt(1.0, QColor(96, 98, 102));
    p.setBrush(head);
    p.drawEllipse(centre, radius, radius);
    // The cross is drawn around the origin, in coordinates moved to the screw's centre and turned
    // by slotAngle degrees. Without the enclosing save and restore, everything drawn later would
    // be shifted and turned as well.
    p.translate(centre);
    p.rotate(slotAngle);
    p.setPen(QPen(QColor(48, 49, 52), radius * 0.32, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(-radius * 0.62, 0), QPointF(radius * 0.62, 0));
    p.drawLine(QPointF(0, -radius * 0.62), QPointF(0, radius * 0.62));
    p.restore();
}

// A bar in the style of the title and footer: rounded, glossy, finely outlined.
void drawBar(QPainter &p, const QRect &area, const QLinearGradient &shade)
{
    // As a QRectF the bar has true edges instead of inclusive pixel columns: 40 to 943 becomes
    // 40.0 to 944.0.
    const QRectF rect(area);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawRoundedRect(rect.translated(0, 1.2), 4, 4);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(rect.adjusted(-1, -1, 1, 0.5), 5, 5);
    p.setBrush(shade);
    p.drawRoundedRect(rect, 4, 4);
    QLinearGradient gloss(rect.topLeft(), rect.bottomLeft());
    gloss.setColorAt(0.0, QColor(255, 255, 255, 70));
    // The white falls to nothing within 4 percent of the height around the middle, which gives the
    // sharp line of a reflection. Below it black grows slowly to shade the lower edge.
    gloss.setColorAt(0.48, QColor(255, 255, 255, 18));
    gloss.setColorAt(0.52, QColor(0, 0, 0, 0));
    gloss.setColorAt(1.0, QColor(0, 0, 0, 50));
    p.setBrush(gloss);
    p.drawRoundedRect(rect, 4, 4);
    p.setPen(QPen(QColor(255, 255, 255, 50), 1));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(rect.left() + 4, rect.top() + 0.5), QPointF(rect.right() - 4, rect.top() + 0.5));
    p.restore();
}

void drawTitleBar(QPainter &p, const QString &title, const QString &subtitle)
{
    const QRect area(40, 27, 904, 28); // x 40..943, y 27..54
    // The gradient is in panel coordinates, not relative to the bar. QRect::right() is the last
    // column, 943, so 1 is added to end the shade at the edge, 944.
    QLinearGradient shade(area.left(), 0, area.right() + 1, 0);
    shade.setColorAt(0.0, QColor(255, 255, 255));
    shade.setColorAt(0.2, QColor(150, 150, 152));
    shade.setColorAt(0.4, QColor(16, 16, 17));
    shade.setColorAt(0.5, QColor(0, 0, 0));
    shade.setColorAt(0.6, QColor(16, 16, 17));
    shade.setColorAt(0.82, QColor(140, 141, 144));
    shade.setColorAt(1.0, QColor(208, 209, 212));
    drawBar(p, area, shade);

    const QFont titleFont = dejaVu(18, true, 5);
    // Worked out in floating point because QRect::center() rounds to whole pixels: this gives
    // (492, 41), center() would give (491, 40).
    const QPointF centre(area.left() + area.width() / 2.0, area.top() + area.height() / 2.0);
    p.setPen(QColor(0, 0, 0, 200));
    drawCentred(p, centre + QPointF(0, 1), title, titleFont);
    p.setPen(QColor(255, 255, 255));
    drawCentred(p, centre, title, titleFont);

    if (!subtitle.isEmpty()) {
        const QFont small = dejaVu(9, true, 1.6);
        // The left end of the bar is nearly white, so this text is dark, with a translucent light
        // copy one pixel below it that makes it look engraved. The light copy goes first, or it
        // would cover the dark letters.
        p.setFont(small);
        p.setPen(QColor(255, 255, 255, 150));
        p.drawText(QPointF(56, centre.y() + 4.5), subtitle);
        p.setPen(QColor(40, 41, 44));
        p.drawText(QPointF(56, centre.y() + 3.5), subtitle);
    }
}

void drawFooterBar(QPainter &p)
{
    const QRect area(40, 506, 904, 26); // x 40..943, y 506..531
    QLinearGradient shade(area.left(), 0, area.right() + 1, 0);
    shade.setColorAt(0.0, QColor(0, 0, 0));
    shade.setColorAt(0.22, QColor(22, 22, 24));
    shade.setColorAt(0.5, QColor(104, 105, 109));
    shade.setColorAt(0.78, QColor(22, 22, 24));
    shade.setColorAt(1.0, QColor(0, 0, 0));
    drawBar(p, area, shade);
}

void drawClockFace(QPainter &p)
{
    const QRectF disc(348, 86, 409, 409); // x 348..756, y 86..494
    // The odd diameter puts the centre on a half pixel, (552.5, 290.5), with the edges of the disc
    // on whole pixels. All the rings share this centre.
    const QPointF centre = disc.center();
    const qreal r = disc.width() / 2.0;
    p.save();
    p.setPen(Qt::NoPen);
    // Drop shadow and a polished bezel around the face.
    for (int i = 6; i >= 1; --i) {
        // The discs shrink by a pixel each time and overlap, so the faint shade adds up from one
        // layer at the outer rim to six next to the bezel.
        p.setBrush(QColor(0, 0, 0, 14));
        p.drawEllipse(centre + QPointF(0, 2.5), r + 9 + i, r + 9 + i);
    }
    QLinearGradient bezel(centre + QPointF(-r, -r), centre + QPointF(r, r));
    bezel.setColorAt(0.0, QColor(250, 251, 252));
    bezel.setColorAt(0.45, QColor(150, 152, 156));
    bezel.setColorAt(0.55, QColor(120, 122, 126));
    bezel.setColorAt(1.0, QColor(60, 61, 64));
    p.setBrush(bezel);
    p.drawEllipse(centre, r + 9, r + 9);
    // Shaded the opposite way to the bezel, dark at the upper left, so the rim seems to slope
    // inwards to the face.
    QLinearGradient inner(centre + QPointF(-r, -r), centre + QPointF(r, r));
    inner.setColorAt(0.0, QColor(58, 59, 62));
    inner.setColorAt(1.0, QColor(226, 228, 231));
    p.setBrush(inner);
    p.drawEllipse(centre, r + 4, r + 4);
    p.setBrush(QColor(0, 0, 0));
    p.drawEllipse(centre, r + 1.2, r + 1.2);
    QRadialGradient face(centre + QPointF(-r * 0.3, -r * 0.35), r * 1.3);
    face.setColorAt(0.0, QColor(16, 16, 18));
    face.setColorAt(1.0, QColor(0, 0, 0));
    p.setBrush(face);
    p.drawEllipse(disc);
    p.restore();
}

// Both tick columns are inclusive: 68 to 142 is 75 columns wide. The rows of the scale are taken
// from the left rectangle alone, so the right one must have the same top and height.
struct MeterPair
{
    QRect left;      // the two meters of the pair, as the window places them
    QRect right;
    int tickLeft;    // first and last column of the printed scale between them
    int tickRight;
    bool compact;    // the shorter scale of the variants
};

// Row where the meter puts the top of its bar for this level: one formula for
// the picture and the meter.
int meterRow(const MeterPair &pair, double level)
{
    // The height is taken off the row just below the meter, 73 + 415 = 488 for the tall ones, so a
    // bar 100 pixels high has its top at row 388.
    const int height = pair.left.height();
    return pair.left.top() + height - MeterScale().heightOf(level, height, true);
}

// A tick two pixels thick whose lower row is the meter's row for the level.
void tick(QPainter &p, const MeterPair &pair, int row, int length, const QColor &colour)
{
    p.fillRect(QRect(pair.tickLeft, row - 1, length, 2), colour);
    // Anchored at its outer end: with tickRight 142 and length 17 it starts at 142 - 17 + 1 = 126
    // and covers columns 126 to 142.
    p.fillRect(QRect(pair.tickRight - length + 1, row - 1, length, 2), colour);
}

void drawScalePair(QPainter &p, const MeterPair &pair)
{
    const int majorLength = pair.compact ? 10 : 17;
    const int minorLength = pair.compact ? 6 : 9;
    const int top = pair.left.top();
    const int bottom = top + pair.left.height();

    // Plate around both meters and their scale.
    const QRectF plate(QPointF(pair.left.left() - (pair.compact ? 7 : 9), top - 12),
                       QPointF(pair.right.right() + 1 + (pair.compact ? 7 : 9), bottom + 9));
    // Has to go down before the slots and the print. For the first pair the plate spans x 45 to
    // 164 and y 61 to 497; the 1 added to right() turns the inclusive last column into an edge.
    drawRecess(p, plate, 5, QColor(40, 41, 44), QColor(20, 21, 23));

    // Slots the meters sit in.
    for (const QRect &meter : {pair.left, pair.right}) {
        const QRect slot = meter.adjusted(-2, -2, 2, 2);
        // Shifted by one pixel and then covered by the slot, this grey shows only as a thin lit
        // line along the right and bottom edges.
        p.fillRect(slot.translated(1, 1), QColor(78, 80, 84));
        p.fillRect(slot, QColor(4, 4, 5));
    }

    const int row5 = meterRow(pair, 5.0);
    const int row0 = meterRow(pair, 0.0);
    const int rowBottom = meterRow(pair, -50.0);

    // Spines along the meters; red over the overload range above 0 dB.
    p.fillRect(QRect(pair.tickLeft, row5 - 1, 1, rowBottom - row5 + 1), kSpineColour);
    p.fillRect(QRect(pair.tickRight, row5 - 1, 1, rowBottom - row5 + 1), kSpineColour);
    const int rail = pair.compact ? 2 : 3;
    // The rail covers the spine and stops just above the two rows of the 0 dB tick. With row5 at
    // 80 and row0 at 120 it is 39 rows high, 80 to 118, and the tick takes 119 and 120.
    p.fillRect(QRect(pair.tickLeft, row5, rail, row0 - row5 - 1), kRedZone);
    p.fillRect(QRect(pair.tickRight - rail + 1, row5, rail, row0 - row5 - 1), kRedZone);
    for (int level = 1; level <= 4; ++level)
        tick(p, pair, meterRow(pair, level), minorLength, kRedZone);

    // -3 and -6 are left out because they are labelled marks, drawn longer below. Under -10 dB
    // there are labelled marks only.
    for (int level : {-1, -2, -4, -5, -7, -8, -9})
        tick(p, pair, meterRow(pair, level), minorLength, kTickColour);

    const QFont labelFont = dejaVu(pair.compact ? 9 : 12, true);
    // The last column is inclusive, hence the 1: columns 68 to 142 have their middle at 105.5.
    const double centreX = (pair.tickLeft + pair.tickRight + 1) / 2.0;
    struct Printed { double level; const char *text; };
    // The figures are printed without a minus sign, so level and text are kept apart. The 5 above
    // zero is told from the rest by its red.
    const Printed printed[] = {{5, "5"},     {0, "0"},     {-3, "3"},   {-6, "6"},
                               {-10, "10"},  {-15, "15"},  {-20, "20"}, {-25, "25"},
                               {-30, "30"},  {-40, "40"},  {-50, "50"}};
    for (const Printed &mark : printed) {
        const int row = meterRow(pair, mark.level);
        tick(p, pair, row, majorLength, kTickColour);
        p.setPen(mark.level > 0 ? kRedZone.lighter(115) : kTickColour);
        drawCentred(p, QPointF(centreX, row - 0.5), QString::fromLatin1(mark.text), labelFont);
    }

    // Unit between the two lowest marks.
    const int rowUnit = (meterRow(pair, -40.0) + rowBottom) / 2;
    p.setPen(QColor(150, 152, 156));
    drawCentred(p, QPointF(centreX, rowUnit), QStringLiteral("dB"), dejaVu(pair.compact ? 7 : 9, false));
}

void drawMakerLogo(QPainter &p, const QPointF &centre)
{
    p.save();
    const qreal r = 27;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawEllipse(centre + QPointF(0.6, 1.2), r + 3, r + 3);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawEllipse(centre + QPointF(-0.4, -0.6), r + 3, r + 3);
    QLinearGradient ring(centre + QPointF(-r, -r), centre + QPointF(r, r));
    ring.setColorAt(0.0, QColor(245, 246, 248));
    ring.setColorAt(1.0, QColor(90, 92, 96));
    p.setBrush(ring);
    p.drawEllipse(centre, r + 3, r + 3);
    QRadialGradient badge(centre + QPointF(-r * 0.3, -r * 0.4), r * 1.4);
    badge.setColorAt(0.0, QColor(52, 54, 58));
    badge.setColorAt(1.0, QColor(14, 15, 16));
    p.setBrush(badge);
    p.drawEllipse(centre, r, r);

    // Five rising bars, amber to red: a level meter reading as the maker's mark.
    const qreal barWidth = 6;
    for (int i = 0; i < 5; ++i) {
        // The heights grow from 10 to 36 on a common base 16 below the centre. Five bars at a
        // pitch of 8 reach from 19 left of the centre to -19 + 4 * 8 + 6 = 19 right of it.
        const qreal h = 10 + i * 6.5;
        const QRectF bar(centre.x() - 19 + i * 8, centre.y() + 16 - h, barWidth, h);
        QLinearGradient fill(bar.bottomLeft(), bar.topLeft());
        fill.setColorAt(0.0, QColor(255, 176, 32));
        fill.setColorAt(1.0, i >= 3 ? QColor(232, 52, 30) : QColor(255, 214, 90));
        p.setBrush(fill);
        p.drawRoundedRect(bar, 1.2, 1.2);
    }
    p.restore();

    const QFont name = dejaVu(11, true, 2.2);
    const QFont sub = dejaVu(8, true, 1.5);
    // The pale copy, one pixel lower, goes first and the dark lettering over it, as if stamped
    // into the metal. With the badge centred at y 99 the last line is centred at y 172, above the
    // plate of the short scale, which starts at 187.
    for (const auto &pass : {std::make_pair(QPointF(0, 1), QColor(255, 255, 255, 140)),
                             std::make_pair(QPointF(0, 0), QColor(38, 39, 42))}) {
        p.setPen(pass.second);
        drawCentred(p, centre + QPointF(0, r + 19) + pass.first, QStringLiteral("HAVREL"), name);
        drawCentred(p, centre + QPointF(0, r + 33) + pass.first, QStringLiteral("ELVONT"), name);
        drawCentred(p, centre + QPointF(0, r + 46) + pass.first, QStringLiteral("BROADCAST"), sub);
    }
}

} // namespace

QImage drawPanel(PanelKind kind, const QImage &metal)
{
    // Takes the top left part of the texture without scaling, and leaves the caller's image
    // untouched. Where the texture is smaller than the panel, copy() fills the rest with zero
    // pixels. Premultiplied alpha is the format QPainter blends fastest in.
    QImage image = metal.copy(0, 0, 986, 580).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);

    // A faint sheen across the panel, as light falls on a real front plate.
    QLinearGradient sheen(0, 0, 986, 580);
    sheen.setColorAt(0.0, QColor(255, 255, 255, 26));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
    sheen.setColorAt(1.0, QColor(0, 0, 0, 22));
    p.fillRect(image.rect(), sheen);

    // The angle depends on x alone, about 20.5 degrees on the left and 44.2 on the right, so the
    // two sides do not look stamped from one copy.
    for (const QPointF &corner : {QPointF(19, 17), QPointF(967, 17), QPointF(19, 563), QPointF(967, 563)})
        drawScrew(p, corner, 6, 20 + corner.x() / 40);

    const bool variant = kind != PanelKind::Levmark;
    // Any kind other than the first two takes the last title, and with it the variant layout on
    // the right, so a new kind needs its own branch here.
    const QString title = kind == PanelKind::Levmark  ? QStringLiteral("LEVMARK")
                          : kind == PanelKind::Orvane ? QStringLiteral("ORVANE METERS")
                                                      : QStringLiteral("PELLIX METERS");
    drawTitleBar(p, title, QStringLiteral("PEAK PROGRAMME METERS"));
    drawFooterBar(p);
    drawClockFace(p);

    // The values follow the field order of MeterPair. Slots and ticks become part of the picture,
    // so these rectangles must change together with the places where the window puts its meters.
    drawScalePair(p, {QRect(54, 73, 12, 415), QRect(143, 73, 12, 415), 68, 142, false});
    drawScalePair(p, {QRect(210, 73, 12, 415), QRect(299, 73, 12, 415), 224, 298, false});
    if (variant) {
        // The shorter pair starts at row 199 instead of 73, which leaves the space above it for
        // the logo.
        drawScalePair(p, {QRect(844, 199, 8, 291), QRect(907, 199, 8, 291), 855, 903, true});
        drawMakerLogo(p, QPointF(879, 99));
    } else {
        drawScalePair(p, {QRect(827, 73, 12, 415), QRect(917, 73, 12, 415), 841, 915, false});
    }
    // Painting has to be finished before the pixels are converted and handed out.
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}
