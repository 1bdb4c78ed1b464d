#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <ctime>

namespace quintrel {

// Reads this computer's local time in one zone while it lives; the zone before comes back after.
class FixedTimeZone {
public:
    explicit FixedTimeZone(const char *zone) : m_hadZone(qEnvironmentVariableIsSet("TZ")), m_zone(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~FixedTimeZone()
    {
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        tzset();
    }
    FixedTimeZone(const FixedTimeZone &) = delete;
    FixedTimeZone &operator=(const FixedTimeZone &) = delete;

private:
    bool m_hadZone;
    QByteArray m_zone;
};

} // namespace quintrel
