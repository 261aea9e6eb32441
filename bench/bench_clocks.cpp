#include "hvranalogclock.h"
#include "hvrdigitalclock.h"
#include "testsupport.h"

#include <QImage>

// Paint cost of the two clocks at the main window's design size, styled as the window
// styles them, rendered into an image.
class BenchClocks : public QObject
{
    Q_OBJECT

private:
    QDateTime moment = QDateTime(QDate(2018, 3, 5), QTime(9, 5, 59));

    QImage target(const QSize &size)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        return image;
    }

private slots:
    void analogPaint()
    {
        HVRAnalogClock analog;
        analog.resize(410, 410);
        analog.setTimeSource([this] { return moment; });
        analog.setHourLines(true);
        analog.setHourLinesColor(QColor(0, 255, 0));
        analog.setMinuteLines(true);
        analog.setMinuteLinesColor(QColor(0, 170, 0));
        analog.setDotSize(4);
        analog.setDotColor(QColor(255, 255, 255));
        analog.setHourHandColor(QColor(255, 0, 0, 128));
        analog.setHourHandBorder(24);
        analog.setMinuteHandColor(QColor(0, 0, 255, 128));
        analog.setMinuteHandBorder(8);
        analog.setMinuteHandLength(28);
        analog.checkTime();
        QImage image = target(analog.size());
        QBENCHMARK {
            analog.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        }
    }

    void digitalPaint()
    {
        HVRDigitalClock digital;
        digital.resize(410, 111);
        digital.setTimeSource([this] { return moment; });
        digital.setFont(QFont(QStringLiteral("Bitstream Vera Sans"), 36, QFont::Bold, false));
        QFont timeFont;
        timeFont.setFamily(QStringLiteral("DejaVu Sans"));
        timeFont.setPointSize(40);
        QFont dateFont;
        dateFont.setFamily(QStringLiteral("DejaVu Sans"));
        dateFont.setPointSize(24);
        digital.setTimeDisplayFont(timeFont);
        digital.setTimeDisplayFontColor(Qt::white);
        digital.setDateDisplayFont(dateFont);
        digital.setDateDisplayFontColor(Qt::white);
        digital.checkTime();
        QImage image = target(digital.size());
        QBENCHMARK {
            digital.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        }
    }
};

LEVMARK_TEST_MAIN(BenchClocks)
#include "bench_clocks.moc"
