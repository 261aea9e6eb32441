#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// ON AIR and MIC LIVE in the clock's face, above the time, to be read across the
// studio: two lit plates, one above the other, each drawn only while its state is on, so
// the face looks as it always did while both are off. It lets the mouse through.
class OnAirSign : public QWidget
{
    Q_OBJECT

public:
    static const QColor OnAirColor;
    static const QColor MicLiveColor;
    static const QColor LetterColor;
    // The capitals' height as a share of a plate's height.
    static constexpr double CapHeightShare = 0.5;
    // The gap between the two plates as a share of the sign's height.
    static constexpr double GapShare = 0.06;

    explicit OnAirSign(QWidget *parent = nullptr);

    // Shown while either is on; repaints only on a change.
    void setState(bool onAir, bool micLive);
    bool onAir() const { return air; }
    bool micLive() const { return mic; }
    // The two plates' rectangles, ON AIR above MIC LIVE, in the sign's pixels.
    QRect onAirRect() const;
    QRect micLiveRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool air = false;
    bool mic = false;
};
