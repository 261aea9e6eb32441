#include "controlinputs.h"

#include "oscinput.h"
#include "tslinput.h"

namespace {

Tsl::Lamp lampOf(ControlSettings::TallyLamp lamp)
{
    switch (lamp) {
    case ControlSettings::TallyLamp::Right: return Tsl::Lamp::Right;
    case ControlSettings::TallyLamp::Text: return Tsl::Lamp::Text;
    case ControlSettings::TallyLamp::Left: break;
    }
    return Tsl::Lamp::Left;
}

} // namespace

ControlInputs::ControlInputs(QObject *parent)
    : QObject(parent)
{
}

ControlInputs::~ControlInputs() = default;

void ControlInputs::apply(const ControlSettings &settings)
{
    const ControlSettings before = current;
    current = settings;

    const bool oscMoved = settings.oscAddress != before.oscAddress || settings.oscPort != before.oscPort
        || settings.oscAllow != before.oscAllow;
    if (!settings.oscEnabled) {
        oscReader.reset();
    } else if (!oscReader || oscMoved) {
        // The old socket closes first, so the new one can take the same port.
        oscReader.reset();
        oscReader = std::make_unique<OscInput>(settings.oscAddress, settings.oscPort, settings.oscAllow);
        connect(oscReader.get(), &OscInput::commanded, this, &ControlInputs::commanded);
    }

    const bool tslMoved = settings.tslAddress != before.tslAddress || settings.tslPort != before.tslPort
        || settings.tslAllow != before.tslAllow;
    const bool tslWatch = settings.tslIndex != before.tslIndex || settings.tslLamp != before.tslLamp
        || settings.tslColour != before.tslColour;
    if (!settings.tslEnabled) {
        tslReader.reset();
    } else if (!tslReader || tslMoved) {
        tslReader.reset();
        tslReader = std::make_unique<TslInput>(settings.tslAddress, settings.tslPort, settings.tslAllow);
        tslReader->watch(quint16(settings.tslIndex), lampOf(settings.tslLamp), Tsl::Colour(settings.tslColour));
        connect(tslReader.get(), &TslInput::commanded, this, &ControlInputs::commanded);
    } else if (tslWatch) {
        tslReader->watch(quint16(settings.tslIndex), lampOf(settings.tslLamp), Tsl::Colour(settings.tslColour));
    }
}

ControlInputs::InputState ControlInputs::osc() const
{
    InputState state;
    state.enabled = current.oscEnabled;
    if (oscReader) {
        const OscInput::Counts counts = oscReader->counts();
        state.listening = oscReader->listening();
        state.port = oscReader->port();
        state.problem = oscReader->problem();
        state.accepted = counts.accepted;
        state.refused = counts.refused;
        state.malformed = counts.malformed;
        state.lost = counts.lost;
    }
    return state;
}

ControlInputs::InputState ControlInputs::tsl() const
{
    InputState state;
    state.enabled = current.tslEnabled;
    if (tslReader) {
        const TslInput::Counts counts = tslReader->counts();
        state.listening = tslReader->listening();
        state.port = tslReader->port();
        state.problem = tslReader->problem();
        state.accepted = counts.accepted;
        state.refused = counts.refused;
        state.malformed = counts.malformed;
    }
    return state;
}
