#pragma once

#include <QLabel>

// A label that reports every mouse release as a click, whatever the button.
class myLabel : public QLabel
{
    Q_OBJECT

public:
    myLabel(const QString &text, QWidget *parent);
    ~myLabel() override;

    // Drawn before the text, never part of it: what the text holds is the operator's.
    void setMark(const QString &mark);
    QString mark() const { return markText; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString markText;
};
