#pragma once

#include <QLabel>

// A label that reports every mouse release as a click, whatever the button.
class myLabel : public QLabel
{
    Q_OBJECT

public:
    myLabel(const QString &text, QWidget *parent);
    ~myLabel() override;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
