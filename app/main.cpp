#include "mainwindow.h"
#include "shutdownsignals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    int result;
    {
        MainWindow window;
        ShutdownSignals shutdown;
        QObject::connect(&shutdown, &ShutdownSignals::shutdownRequested, &window, &QWidget::close);
        window.show();
        result = app.exec();
    }
    return result;
}
