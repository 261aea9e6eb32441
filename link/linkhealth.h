#pragma once

#include <QMetaType>
#include <QString>

// Whether the levels on screen are live, and why not. Emitted only when it changes;
// the window turns it into a lamp colour and a tooltip.
struct LinkHealth
{
    enum State {
        Live,   // a valid frame within the last 2 s
        Silent, // open, but no valid frame for 2 s or none yet
        Down,   // a port or socket the link needs could not be used
    };

    State state = Silent;
    // What the link reads from: "serial port /dev/ttyUSB0", "UDP port 47011 from 10.0.0.5".
    QString source;
    QString reason;
    // What keeps the relay from sending on the console's frames; empty while it works.
    // The state above is the console link's own: the levels here stay live meanwhile.
    QString relayProblem;

    bool operator==(const LinkHealth &other) const
    {
        return state == other.state && source == other.source && reason == other.reason
               && relayProblem == other.relayProblem;
    }
    bool operator!=(const LinkHealth &other) const { return !(*this == other); }

    static QString stateName(State state);
    // One line for the lamp's tooltip and the log: state, source, reason and the
    // relay's problem.
    QString description() const;
};

Q_DECLARE_METATYPE(LinkHealth)
