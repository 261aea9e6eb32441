#include "hvranalogclock.h"

HVRAnalogClock::HVRAnalogClock(QWidget *parent)
    : QWidget(parent)
{
    resize(200, 200);
}
