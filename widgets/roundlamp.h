#pragma once

#include <QColor>
#include <QSize>

class QPainter;

// A round lamp with a rim, centred in a widget of any size: the rim keeps it readable
// on a bright bar or a black one.
void paintRoundLamp(QPainter &painter, const QSize &size, const QColor &fill, const QColor &rim);
