#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

// The red legend over a silent pair's meters, to be read from across the room: the
// word on the first line, how long it has lasted on the second. It is translucent, so
// the bars beneath stay visible, and lets the mouse through to the window.
class SilenceLegend : public QWidget
{
    Q_OBJECT

public:
    explicit SilenceLegend(QWidget *parent = nullptr);

    static const QColor PlateColor;
    static const QColor LetterColor;
    // The capitals' height as a share of the legend's height.
    static constexpr double CapHeightShare = 0.36;

    // The word ("SILENCE") and how long it has lasted ("0:42"); repaints only when
    // either changes.
    void setLegend(const QString &word, const QString &elapsed);
    QString word() const { return m_word; }
    QString elapsed() const { return m_elapsed; }

    // A bold face whose capitals are at least capHeight pixels tall.
    static QFont letterFont(int capHeight);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void drawPicture();

    QString m_word;
    QString m_elapsed;
    // The whole legend, drawn when its text or size changes; a paint copies it.
    QPixmap picture;
    bool stale = true;
};
