/*
 * Draws a label whose mark stands before the text on screen only, and turns mouse releases into a
 * click signal. A changed mark schedules a repaint, and painting joins mark and text afresh each
 * time, so text() still returns just what was set.
 */
#include "mylabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

myLabel::myLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    setText(text);
}

myLabel::~myLabel() = default;

void myLabel::setMark(const QString &mark)
{
    if (mark == markText)
        return;
    markText = mark;
    update();
}

void myLabel::mouseReleaseEvent(QMouseEvent *)
{
    emit clicked();
}

void myLabel::paintEvent(QPaintEvent *event)
{
    if (markText.isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    // As QLabel draws plain text, with the mark in front.
    QPainter painter(this);
    drawFrame(&painter);
    const int inset = margin();
    const QRect area = contentsRect().adjusted(inset, inset, -inset, -inset);
    QStyleOption option;
    option.initFrom(this);
    const QString shown = markText + text();
    // Direction is judged on mark and text together, since both are drawn as one string; in
    // right-to-left text a left alignment becomes right unless it is marked absolute.
    const int flags = int(QStyle::visualAlignment(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight,
                                                  alignment()))
        | (shown.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight)
        | (wordWrap() ? Qt::TextWordWrap : 0);
    style()->drawItemText(&painter, area, flags, option.palette, isEnabled(), shown, foregroundRole());
}
