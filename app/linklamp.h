#pragma once

#include "linkhealth.h"

#include <QColor>
#include <QWidget>

// The link's status lamp in the top bar: green live, amber silent, red down; the
// tooltip says which, where from and why.
class LinkLamp : public QWidget
{
    Q_OBJECT

public:
    explicit LinkLamp(QWidget *parent = nullptr);

    static QColor colorFor(LinkHealth::State state);

    const LinkHealth &health() const { return shown; }
    void setHealth(const LinkHealth &health);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LinkHealth shown;
};
