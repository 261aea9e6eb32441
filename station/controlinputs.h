#pragma once

#include "controlcommand.h"
#include "controlsettings.h"

#include <QObject>
#include <QString>
#include <memory>

class OscInput;
class TslInput;

// The control inputs the settings switch on: each opened when switched on, closed when
// switched off, and reopened only when where it listens or whom it admits changes.
class ControlInputs : public QObject
{
    Q_OBJECT

public:
    struct InputState
    {
        bool enabled = false;
        bool listening = false;
        quint16 port = 0;
        QString problem;
        quint64 accepted = 0;
        quint64 refused = 0;
        quint64 malformed = 0;
        quint64 lost = 0; // OSC: dropped by the system before they were read
    };

    explicit ControlInputs(QObject *parent = nullptr);
    ~ControlInputs() override;

    void apply(const ControlSettings &settings);

    InputState osc() const;
    InputState tsl() const;
    // The inputs themselves, for tests that watch one stay open.
    const OscInput *oscInput() const { return oscReader.get(); }
    const TslInput *tslInput() const { return tslReader.get(); }

signals:
    void commanded(const ControlCommand &command);

private:
    ControlSettings current;
    std::unique_ptr<OscInput> oscReader;
    std::unique_ptr<TslInput> tslReader;
};
