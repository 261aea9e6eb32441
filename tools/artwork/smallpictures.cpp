/*
 * Draws three separate pictures in code: a gear, a serial plug and the application icon. Each
 * function starts from a transparent canvas, paints from back to front so that later shapes hide
 * the edges of earlier ones, ends the painter and returns the result converted to plain ARGB32.
 * The gear and the plug have fixed coordinates for one size, while the icon scales a 256-unit
 * design and changes to a simpler layout at 32 pixels and below.
 */
#include "smallpictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

QImage transparentCanvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill the ground would show leftover
    // memory.
    image.fill(Qt::transparent);
    return image;
}

QPointF polar(const QPointF &centre, qreal radius, qreal degrees)
{
    // Screen y grows downwards, so angles run clockwise from three o'clock: -90 is straight up, 90
    // straight down.
    const qreal a = degrees * M_PI / 180.0;
    return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
}

} // namespace

QImage drawGear()
{
    QImage image = transparentCanvas(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(128, 128);
    // A tip radius of 120 leaves 8 pixels to the edge, enough for the outline and for the shadow,
    // which is shifted down by 4.
    const qreal tip = 120, root = 94;

    QPainterPath outline;
    const int teeth = 8;
    for (int i = 0; i < teeth; ++i) {
        // Teeth stand 45 degrees apart, starting at the top. Tooth 0 is centred on -90: its foot
        // spans -107 to -73 and its tip -100.5 to -79.5, which gives the sloping flanks.
        const qreal mid = i * 360.0 / teeth - 90.0;
        const QPointF points[] = {polar(c, root, mid - 17), polar(c, tip, mid - 10.5),
                                  polar(c, tip, mid + 10.5), polar(c, root, mid + 17)};
        if (i == 0)
            outline.moveTo(points[0]);
        else
            outline.lineTo(points[0]);
        for (int k = 1; k < 4; ++k)
            outline.lineTo(points[k]);
        // Follow the root circle to the next tooth.
        const qreal from = mid + 17, to = mid + 360.0 / teeth - 17;
        // Short chords of 3 degrees stand in for the arc. After tooth 0 the gap runs from -73 to
        // -62 and gets points at -70, -67 and -64. The end is left out because the next tooth's
        // first point, or closing the path after the last tooth, supplies it.
        for (qreal a = from + 3; a < to; a += 3)
            outline.lineTo(polar(c, root, a));
    }
    outline.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, 38, 38);
    // Cutting the bore out of the path, rather than painting over it, keeps it transparent and
    // gives it the same outline as the teeth.
    const QPainterPath gear = outline.subtracted(hole);

    // Soft shadow first, then the body, then a machined ring and the bore's edge.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawPath(gear.translated(0, 4));
    QLinearGradient body(QPointF(30, 20), QPointF(226, 236));
    body.setColorAt(0.0, QColor(112, 115, 120));
    body.setColorAt(0.5, QColor(74, 76, 80));
    body.setColorAt(1.0, QColor(42, 43, 46));
    p.setBrush(body);
    p.setPen(QPen(QColor(28, 29, 31), 3));
    p.drawPath(gear);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(34, 35, 38), 6));
    p.drawEllipse(c, 70, 70);
    p.setPen(QPen(QColor(150, 153, 158, 150), 2));
    // Shifted down against the dark ring, the thin light line falls on its inner side at the top
    // and its outer side at the bottom, so the ring looks like a groove.
    p.drawEllipse(c + QPointF(0, 2.5), 70, 70);
    p.setPen(QPen(QColor(160, 163, 168, 160), 3));
    // drawArc counts in sixteenths of a degree and anticlockwise, unlike polar. From 200 over 150
    // degrees it lights the lower edge of the bore, at radius 41, just outside the dark outline at
    // 38.
    p.drawArc(QRectF(c.x() - 41, c.y() - 41, 82, 82), 200 * 16, 150 * 16);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage drawSerialPlug()
{
    QImage image = transparentCanvas(200, 200);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Cable first: it leaves the hood at the bottom and curls away to the right.
    QPainterPath cable;
    // Neither cut end shows: the start at y 150 is covered later by the lowest rib, and the end at
    // (196, 204) lies off the canvas.
    cable.moveTo(100, 150);
    cable.cubicTo(100, 190, 150, 172, 168, 182);
    cable.cubicTo(180, 189, 188, 196, 196, 204);
    p.setBrush(Qt::NoBrush);
    // Shadow, body and a narrow highlight offset to the upper left follow the same curve, which
    // makes a flat stroke look round.
    p.setPen(QPen(QColor(0, 0, 0, 60), 17, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(cable.translated(2, 3));
    p.setPen(QPen(QColor(40, 42, 46), 15, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(cable);
    p.setPen(QPen(QColor(96, 100, 108), 4, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(cable.translated(-3, -1));

    // Moulded hood, tapering from the flange to the strain relief.
    QPainterPath hood;
    hood.moveTo(34, 92);
    hood.lineTo(166, 92);
    hood.lineTo(126, 136);
    hood.lineTo(74, 136);
    hood.closeSubpath();
    QLinearGradient hoodShade(QPointF(0, 92), QPointF(0, 136));
    hoodShade.setColorAt(0.0, QColor(92, 96, 104));
    hoodShade.setColorAt(1.0, QColor(48, 50, 56));
    p.setPen(QPen(QColor(26, 27, 30), 1.5));
    p.setBrush(hoodShade);
    p.drawPath(hood);
    // Ribbed strain relief.
    for (int i = 0; i < 4; ++i) {
        // Each rib is 3 narrower and starts 1.5 further right, so all stay centred on x 100. They
        // are 6 high at a step of 5 and so overlap by one pixel, leaving no gap.
        const QRectF rib(84 + i * 1.5, 134 + i * 5, 32 - i * 3, 6);
        QLinearGradient ribShade(rib.topLeft(), rib.topRight());
        ribShade.setColorAt(0.0, QColor(40, 42, 46));
        ribShade.setColorAt(0.4, QColor(98, 102, 110));
        ribShade.setColorAt(1.0, QColor(34, 36, 40));
        p.setBrush(ribShade);
        p.drawRoundedRect(rib, 2.5, 2.5);
    }

    // Nickel-plated flange, with thickness.
    const QRectF flange(18, 34, 164, 58);
    p.setPen(Qt::NoPen);
    // The same outline in darker grey, 5 pixels lower, shows below the face as its thickness and
    // covers the top edge of the hood.
    p.setBrush(QColor(110, 113, 118));
    p.drawRoundedRect(flange.translated(0, 5), 6, 6);
    QLinearGradient nickel(flange.topLeft(), flange.bottomRight());
    nickel.setColorAt(0.0, QColor(244, 245, 247));
    nickel.setColorAt(0.5, QColor(186, 189, 194));
    nickel.setColorAt(1.0, QColor(140, 143, 148));
    p.setBrush(nickel);
    p.setPen(QPen(QColor(90, 92, 96), 1.2));
    p.drawRoundedRect(flange, 6, 6);

    // Thumb screws either side.
    for (qreal x : {34.0, 166.0}) {
        const QPointF centre(x, 63);
        QRadialGradient knob(centre + QPointF(-3, -3), 13);
        knob.setColorAt(0.0, QColor(250, 250, 250));
        knob.setColorAt(1.0, QColor(120, 123, 128));
        p.setBrush(knob);
        // Set again on each pass because the dot in the middle switches the pen off.
        p.setPen(QPen(QColor(80, 82, 86), 1.2));
        QPolygonF hex;
        // The corners lie at 30, 90, 150 degrees and so on, so the hexagon stands on a point;
        // drawPolygon closes it.
        for (int k = 0; k < 6; ++k)
            hex << polar(centre, 10, 30 + k * 60);
        p.drawPolygon(hex);
        p.setBrush(QColor(60, 62, 66));
        p.setPen(Qt::NoPen);
        p.drawEllipse(centre, 4, 4);
    }

    // D-shaped shell, wider at the top, with the insulator and nine pins.
    auto dShape = [](const QPointF &centre, qreal topWidth, qreal bottomWidth, qreal height, qreal r) {
        QPainterPath path;
        const qreal top = centre.y() - height / 2, bottom = centre.y() + height / 2;
        path.moveTo(centre.x() - topWidth / 2 + r, top);
        path.lineTo(centre.x() + topWidth / 2 - r, top);
        // Each corner is a quadratic curve with the sharp corner as its control point. It leaves
        // the flat edge r before the corner and meets the side r further along, moved 0.3 r
        // sideways to follow the slant roughly.
        path.quadTo(centre.x() + topWidth / 2, top, centre.x() + topWidth / 2 - r * 0.3, top + r);
        path.lineTo(centre.x() + bottomWidth / 2 + r * 0.3, bottom - r);
        path.quadTo(centre.x() + bottomWidth / 2, bottom, centre.x() + bottomWidth / 2 - r, bottom);
        path.lineTo(centre.x() - bottomWidth / 2 + r, bottom);
        path.quadTo(centre.x() - bottomWidth / 2, bottom, centre.x() - bottomWidth / 2 - r * 0.3, bottom - r);
        path.lineTo(centre.x() - topWidth / 2 + r * 0.3, top + r);
        path.quadTo(centre.x() - topWidth / 2, top, centre.x() - topWidth / 2 + r, top);
        path.closeSubpath();
        return path;
    };
    const QPointF dCentre(100, 63);
    QLinearGradient shell(QPointF(0, 42), QPointF(0, 86));
    shell.setColorAt(0.0, QColor(120, 123, 128));
    shell.setColorAt(1.0, QColor(228, 230, 234));
    p.setBrush(shell);
    p.setPen(QPen(QColor(70, 72, 76), 1.2));
    p.drawPath(dShape(dCentre, 104, 84, 44, 8));
    p.setBrush(QColor(24, 25, 28));
    p.setPen(Qt::NoPen);
    // Smaller than the shell by 6 a side at the top, 5.5 at the bottom and 5 in height, so a metal
    // rim stays visible around it.
    p.drawPath(dShape(dCentre, 92, 73, 34, 6));

    // Sets only the brush and relies on the pen being off already; otherwise each pin would get an
    // outline.
    auto pin = [&p](const QPointF &centre) {
        QRadialGradient gold(centre + QPointF(-1.2, -1.4), 5);
        gold.setColorAt(0.0, QColor(255, 240, 180));
        gold.setColorAt(0.6, QColor(214, 168, 62));
        gold.setColorAt(1.0, QColor(130, 96, 30));
        p.setBrush(gold);
        p.drawEllipse(centre, 3.6, 3.6);
    };
    // Both rows have a pitch of 14. The upper runs from x 72 to 128 and the lower from 79 to 121,
    // half a pitch in, so both are centred on x 100.
    for (int i = 0; i < 5; ++i)
        pin(QPointF(72 + i * 14, 56));
    for (int i = 0; i < 4; ++i)
        pin(QPointF(79 + i * 14, 71));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage drawIcon(int size)
{
    QImage image = transparentCanvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 256.0;
    const bool tiny = size <= 32; // no room for the clock: the meter pair carries it

    // Brushed-metal border around a black panel.
    const QRectF outer(0.5, 0.5, size - 1.0, size - 1.0);
    QLinearGradient rim(outer.topLeft(), outer.bottomRight());
    rim.setColorAt(0.0, QColor(236, 238, 241));
    rim.setColorAt(0.5, QColor(160, 163, 168));
    rim.setColorAt(1.0, QColor(92, 94, 98));
    // Scaled strictly, the 3-unit outline would be about 0.56 pixels at size 48 and fade out, so
    // it is held at 1 or more. The pens below have such floors too.
    p.setPen(QPen(QColor(50, 52, 56), std::max(1.0, 3 * s)));
    p.setBrush(rim);
    const qreal radius = std::max(2.0, 44 * s);
    p.drawRoundedRect(outer, radius, radius);
    // At 16 the scaled border would be 1 pixel, no wider than the outline, hence the fixed 1.5.
    const qreal border = size <= 16 ? 1.5 : 16 * s;
    const QRectF panel = outer.adjusted(border, border, -border, -border);
    QLinearGradient panelShade(panel.topLeft(), panel.bottomLeft());
    panelShade.setColorAt(0.0, QColor(40, 42, 46));
    panelShade.setColorAt(1.0, QColor(8, 8, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(panelShade);
    p.drawRoundedRect(panel, radius * 0.6, radius * 0.6);

    auto meter = [&p](const QRectF &slot, qreal fill) {
        p.fillRect(slot, QColor(0, 0, 0));
        const QRectF bar(slot.left(), slot.bottom() - slot.height() * fill, slot.width(), slot.height() * fill);
        // The gradient spans the whole slot, not the bar, so colour depends on level: a fill of
        // 0.6 ends in yellow-green, while 0.9 reaches the orange on the way to red.
        QLinearGradient g(slot.bottomLeft(), slot.topLeft());
        g.setColorAt(0.0, QColor(30, 210, 60));
        g.setColorAt(0.62, QColor(150, 230, 40));
        g.setColorAt(0.8, QColor(255, 200, 20));
        g.setColorAt(1.0, QColor(240, 40, 30));
        p.fillRect(bar, g);
    };

    if (tiny) {
        // Whole pixels, so the bars stay sharp at 16 and 32.
        const int u = size / 16;
        // On the 16-unit grid the two meters take columns 3 to 6 and 9 to 12, with 3 free on
        // either side. Fills of 0.9 and 0.6 of 10 units give 9 and 6, so the bar tops fall on
        // whole pixels too.
        meter(QRectF(3 * u, 3 * u, 4 * u, 10 * u), 0.9);
        meter(QRectF(9 * u, 3 * u, 4 * u, 10 * u), 0.6);
    } else {
        meter(QRectF(48 * s, 52 * s, 26 * s, 152 * s), 0.88);
        meter(QRectF(84 * s, 52 * s, 26 * s, 152 * s), 0.64);

        const QPointF centre(172 * s, 128 * s);
        const qreal r = 56 * s;
        p.setBrush(QColor(0, 0, 0));
        p.setPen(QPen(QColor(200, 203, 208), std::max(1.5, 6 * s)));
        p.drawEllipse(centre, r, r);
        for (int i = 0; i < 12; ++i) {
            // Measured clockwise from twelve o'clock, hence sine for x and minus cosine for y,
            // unlike polar. Every third mark, at 12, 3, 6 and 9, is longer and thicker.
            const qreal a = i * 30 * M_PI / 180.0;
            const qreal inner = i % 3 == 0 ? r * 0.68 : r * 0.8;
            p.setPen(QPen(QColor(240, 240, 240), std::max(1.0, (i % 3 == 0 ? 7 : 4) * s), Qt::SolidLine, Qt::FlatCap));
            p.drawLine(centre + QPointF(inner * std::sin(a), -inner * std::cos(a)),
                       centre + QPointF(r * 0.9 * std::sin(a), -r * 0.9 * std::cos(a)));
        }
        // The length arrives already in pixels, as a share of r, but the width is in design units
        // and is scaled here.
        auto hand = [&](qreal degrees, qreal length, qreal width, const QColor &colour) {
            const qreal a = degrees * M_PI / 180.0;
            p.setPen(QPen(colour, std::max(1.0, width * s), Qt::SolidLine, Qt::RoundCap));
            p.drawLine(centre, centre + QPointF(length * std::sin(a), -length * std::cos(a)));
        };
        // Ten past ten: the hour hand stands at 10 * 30 + 5 = 305 degrees and the minute hand at
        // 10 * 6 = 60. The red hand comes last so that it lies on top, and the hub then covers
        // where they meet.
        hand(305, r * 0.5, 9, QColor(250, 250, 250));
        hand(60, r * 0.75, 6, QColor(250, 250, 250));
        hand(160, r * 0.82, 3, QColor(240, 40, 30));
        p.setBrush(QColor(240, 40, 30));
        p.setPen(Qt::NoPen);
        p.drawEllipse(centre, 6 * s, 6 * s);
    }
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}
