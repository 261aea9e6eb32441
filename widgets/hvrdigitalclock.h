#pragma once

#include <QWidget>

class HVRDigitalClock : public QWidget
{
    Q_OBJECT

public:
    explicit HVRDigitalClock(QWidget *parent = nullptr);
};
