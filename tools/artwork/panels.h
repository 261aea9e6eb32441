#pragma once

#include <QImage>
#include <QString>

// The 986 x 580 background pictures: the design picture the window shows, and two
// variants with another title, a maker's logo and a shorter right-hand scale.
enum class PanelKind { Levmark, Orvane, Pellix };

QImage drawPanel(PanelKind kind, const QImage &metal);
