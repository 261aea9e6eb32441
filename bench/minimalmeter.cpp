// levmark-minimal: the least a Qt program can do for Levmark's job, to hold Levmark's
// cost against (bench/harness.py --minimal). Six opaque bars on a plain window read
// the console's frames from a serial port and rise at once; a 10 ms timer lets them
// fall back at 0.133 dB a step and stops once every bar rests; a one-line clock
// is repainted once a second. No pictures, no captions, no relay, no link health.
//
//   levmark-minimal --port PATH [--size WIDTHxHEIGHT]

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QSerialPort>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cmath>
#include <cstdio>

namespace {

constexpr int Bars = 6;
constexpr double FloordB = -50.0;
constexpr double TopdB = 5.0;
constexpr double Step = 0.133;

// The DIN scale: fourth root of the power, -50 to +5 dB.
int barHeight(double dB, int height)
{
    const double base = std::pow(10.0, FloordB / 80.0);
    const double span = std::pow(10.0, TopdB / 80.0) - base;
    return int((std::pow(10.0, dB / 80.0) - base) * height / span);
}

class Bar : public QWidget
{
public:
    explicit Bar(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setLevel(double dB)
    {
        level = qBound(FloordB, dB, TopdB);
        const int h = barHeight(level, height());
        if (h != shown) {
            shown = h;
            update();
        }
    }
    double level = FloordB;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int h = barHeight(level, height());
        painter.fillRect(0, 0, width(), height() - h, QColor(0, 64, 0));
        painter.fillRect(0, height() - h, width(), h, QColor(0, 255, 0));
    }

private:
    int shown = 0;
};

class Window : public QWidget
{
public:
    explicit Window(const QString &port)
    {
        QPalette plain = palette();
        plain.setColor(QPalette::Window, Qt::black);
        plain.setColor(QPalette::WindowText, Qt::white);
        setPalette(plain);
        setAutoFillBackground(true);
        for (Bar *&bar : bars)
            bar = new Bar(this);
        clock = new QLabel(this);
        clock->setAlignment(Qt::AlignCenter);

        fall.setInterval(10);
        connect(&fall, &QTimer::timeout, this, [this] { fallBack(); });
        second.setInterval(1000);
        connect(&second, &QTimer::timeout, this, [this] { showTime(); });
        second.start();
        showTime();

        serial.setPortName(port);
        serial.setBaudRate(QSerialPort::Baud115200);
        connect(&serial, &QSerialPort::readyRead, this, [this] { read(); });
        if (!serial.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "levmark-minimal: cannot open %s\n", qPrintable(port));
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int barWidth = qMax(4, width() / 80);
        const int barHeight = height() * 3 / 4;
        for (int i = 0; i < Bars; ++i)
            bars[i]->setGeometry(width() * (i + 1) / 14, height() / 8, barWidth, barHeight);
        clock->setGeometry(width() / 2, height() / 2 - 30, width() / 2, 60);
        QFont font = clock->font();
        font.setPixelSize(40);
        clock->setFont(font);
    }

private:
    void read()
    {
        buffer += serial.readAll();
        // A frame: AA AA, six big-endian levels, 55 55.
        int start;
        while ((start = buffer.indexOf("\xAA\xAA")) >= 0 && buffer.size() - start >= 16) {
            const auto *frame = reinterpret_cast<const uchar *>(buffer.constData() + start);
            if (frame[14] != 0x55 || frame[15] != 0x55) {
                buffer.remove(0, start + 1);
                continue;
            }
            for (int i = 0; i < Bars; ++i) {
                targets[i] = (frame[2 + 2 * i] << 8 | frame[3 + 2 * i]) / 1000.0 - 50.0;
                if (targets[i] > bars[i]->level)
                    bars[i]->setLevel(targets[i]);
            }
            buffer.remove(0, start + 16);
            if (!fall.isActive())
                fall.start();
        }
        if (buffer.size() > 64)
            buffer = buffer.right(16);
    }

    void fallBack()
    {
        bool moving = false;
        for (int i = 0; i < Bars; ++i) {
            const double level = bars[i]->level;
            if (level > targets[i]) {
                bars[i]->setLevel(qMax(targets[i], level - Step));
                moving = true;
            }
        }
        if (!moving)
            fall.stop();
    }

    void showTime()
    {
        clock->setText(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss  ddd d MMM yyyy")));
    }

    std::array<Bar *, Bars> bars{};
    std::array<double, Bars> targets{FloordB, FloordB, FloordB, FloordB, FloordB, FloordB};
    QLabel *clock = nullptr;
    QTimer fall;
    QTimer second;
    QSerialPort serial;
    QByteArray buffer;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("port"), QStringLiteral("Serial port."), QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                      QStringLiteral("986x580")});
    parser.process(app);
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    if (size.size() != 2 || !parser.isSet(QStringLiteral("port"))) {
        std::fprintf(stderr, "usage: levmark-minimal --port PATH [--size WxH]\n");
        return 2;
    }
    Window window(parser.value(QStringLiteral("port")));
    window.setGeometry(0, 0, size.at(0).toInt(), size.at(1).toInt());
    window.show();
    return app.exec();
}
