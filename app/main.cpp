#include "commandline.h"
#include "headlessstation.h"
#include "mainwindow.h"
#include "shutdownsignals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const CommandLine commandLine = parseCommandLine(argumentList(argc, argv));
    if (commandLine.outcome != CommandLine::Outcome::Run)
        return answerCommandLine(commandLine);
    prepareProcess(commandLine);
    if (commandLine.headless)
        return runHeadless(argc, argv, commandLine.http, commandLine.mqtt);

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    int result;
    {
        // Outlives the window: a second signal while the settings are written is harmless.
        ShutdownSignals shutdown;
        MainWindow window;
        if (commandLine.http)
            window.serveStatusAt(*commandLine.http);
        if (!commandLine.mqtt.isEmpty())
            window.publishTo(commandLine.mqtt);
        QObject::connect(&shutdown, &ShutdownSignals::shutdownRequested, &window, &QWidget::close);
        if (!commandLine.screen.isEmpty())
            window.moveToScreen(commandLine.screen);
        if (commandLine.fullScreen)
            window.setFullScreen(true);
        window.show();
        result = app.exec();
    }
    return result;
}
