#pragma once

#include <QString>

#include <sndfile.h>

// Opens a sound file for reading by the bytes of its name (see rawarguments.h). On
// failure null, and in `problem` why, in words a user can act on.
SNDFILE *openSoundFile(const QString &name, SF_INFO *info, QString *problem);

// What libsndfile's log of an open file says the header claimed and the file did not
// hold (a cut-off copy, or a header that lies), or empty.
QString headerShortfall(SNDFILE *file);
