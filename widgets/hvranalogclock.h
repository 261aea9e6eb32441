#pragma once

#include <QWidget>

class HVRAnalogClock : public QWidget
{
    Q_OBJECT

public:
    explicit HVRAnalogClock(QWidget *parent = nullptr);
};
