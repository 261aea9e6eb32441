#include "secondticker.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <limits>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

SecondTicker::SecondTicker(ClockSource source, QObject *parent)
    : QObject(parent)
    , m_announcedSecond(std::numeric_limits<qint64>::min())
{
    setTimeSource(std::move(source));
    // An absolute timer on the wall clock fires at the boundary itself, and the kernel
    // cancels it when the clock is set or resumes from suspend, so it is aimed anew.
    m_timerFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timerFd >= 0) {
        m_notifier = new QSocketNotifier(m_timerFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SecondTicker::wake);
    } else {
        m_fallback = new QTimer(this);
        m_fallback->setSingleShot(true);
        m_fallback->setTimerType(Qt::PreciseTimer);
        connect(m_fallback, &QTimer::timeout, this, &SecondTicker::wake);
    }
    aim(m_source());
}

SecondTicker::~SecondTicker()
{
    delete m_notifier;
    if (m_timerFd >= 0)
        close(m_timerFd);
}

SecondTicker *SecondTicker::shared()
{
    static QPointer<SecondTicker> ticker;
    if (!ticker)
        ticker = new SecondTicker({}, QCoreApplication::instance());
    return ticker;
}

void SecondTicker::setTimeSource(ClockSource source)
{
    m_source = source ? std::move(source) : systemClock();
}

int SecondTicker::msToNextSecond(const QDateTime &moment)
{
    return 1000 - moment.time().msec();
}

void SecondTicker::wake()
{
    if (m_timerFd >= 0) {
        // An expiry count, or ECANCELED after a clock change: either way, aim anew.
        quint64 expiries = 0;
        [[maybe_unused]] const ssize_t got = read(m_timerFd, &expiries, sizeof expiries);
    }
    const QDateTime now = m_source();
    const qint64 second = now.toSecsSinceEpoch();
    if (second != m_announcedSecond) {
        m_announcedSecond = second;
        emit secondBegan(now);
    }
    aim(now);
}

void SecondTicker::aim(const QDateTime &now)
{
    if (m_timerFd < 0) {
        m_fallback->start(msToNextSecond(now));
        return;
    }
    // Aimed by the kernel's own reading, so a test's clock cannot misdirect it.
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    itimerspec next{};
    next.it_value.tv_sec = real.tv_sec + 1;
    timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &next, nullptr);
}
