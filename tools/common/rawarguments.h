#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// File names on Linux are bytes, and Qt decodes the command line lossily: a name that is
// not UTF-8 could then be neither opened nor told apart. Here each byte that is not part
// of valid UTF-8 becomes the code unit U+DC80 + byte (a lone low surrogate, which valid
// UTF-8 never yields), so the bytes come back exactly.
namespace RawArguments {

QStringList decode(int argc, char **argv);
QString fromBytes(const QByteArray &bytes);

// The bytes an argument was given as: what to hand to open().
QByteArray toBytes(const QString &argument);

// An argument fit for a terminal or a log: kept bytes and control characters as \xNN.
QString printable(const QString &argument);

} // namespace RawArguments
