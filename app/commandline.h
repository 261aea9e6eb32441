#pragma once

#include "listenaddress.h"

#include <QString>
#include <QStringList>
#include <optional>

// What the command line asks for. It is read before the application object exists,
// so --help, --version and a bad option are answered without a display.
struct CommandLine
{
    enum class Outcome {
        Run,    // open the window
        Answer, // print text on standard output, exit with exitCode (0)
        Fail,   // print text on standard error, exit with exitCode (2)
    };
    Outcome outcome = Outcome::Run;
    bool fullScreen = false;
    QString screen; // --screen: an index or a name; empty for the stored placement
    bool verbose = false;
    // --mqtt URL: publish to this message broker for this run, whatever the settings say.
    QString mqtt;
    // --headless: the station without a window or display.
    bool headless = false;
    // --http ADDRESS:PORT: the status service for this run, whatever the settings say.
    std::optional<ListenAddress> http;
    QString text;
    int exitCode = 0;
};

// arguments as main() received them, the program's name first.
CommandLine parseCommandLine(const QStringList &arguments);

QStringList argumentList(int argc, char **argv);

// Qt's own options (-platform, -style, ...) are taken by the application object;
// they are no business of ours and no error.
QStringList withoutToolkitOptions(const QStringList &arguments);

// Prints an Answer or a Fail and returns the exit status.
int answerCommandLine(const CommandLine &commandLine);

// Process-wide choices that must be made before the application object exists.
void prepareProcess(const CommandLine &commandLine);
