#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Who may give the display commands over HTTP: whoever holds the token in the file
// the settings name. Only its SHA-256 is kept, and every comparison takes the same time
// whatever the guess, so a client learns nothing from how soon it is refused.
namespace ControlAccess {

// A token file is one short line; anything larger is no such file.
constexpr qint64 MaxTokenFileBytes = 4096;

// The SHA-256 of the file's content, blanks at either end trimmed. Empty, with a
// reason that names the file but never quotes it, when the file cannot be read, is no
// regular file, is empty or too large, holds more than visible ASCII (a header cannot
// carry it), or when others than its owner and group may read it.
std::optional<QByteArray> readTokenDigest(const QString &path, QString *problem = nullptr);

// Whether an Authorization header's value is "Bearer <token>" with the token whose
// digest is given. Its time depends on the header's length, never on the token.
bool bearerMatches(const QByteArray &authorization, const QByteArray &digest);

// Equal lengths compared byte by byte without stopping at the first difference.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

// Whether an Origin header names the service itself, as the request's Host names it:
// http://<host>, the default port 80 written or not. Anything else (another scheme or
// name or port, "null") is a page elsewhere.
bool sameOrigin(const QByteArray &origin, const QByteArray &host);

} // namespace ControlAccess
