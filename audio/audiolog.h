#pragma once

#include <QLoggingCategory>

// levmark.audio: the audio input's state and what becomes of its measurements.
Q_DECLARE_LOGGING_CATEGORY(lcAudio)
