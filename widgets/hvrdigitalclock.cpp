#include "hvrdigitalclock.h"

HVRDigitalClock::HVRDigitalClock(QWidget *parent)
    : QWidget(parent)
{
    resize(100, 30);
}
