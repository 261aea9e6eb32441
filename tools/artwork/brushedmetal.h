#pragma once

#include <QImage>

// Grey brushed metal with horizontal grain, the same for the same seed on every
// machine (own generator, no library distributions). The design picture is the
// left part of the wider plain texture, so margins and picture match.
QImage brushedMetal(int width, int height, quint64 seed);

// The seed of every picture of the program.
constexpr quint64 kMetalSeed = 0x4c45564d41524bULL;
