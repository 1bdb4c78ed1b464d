/*
 * Recognises phone clip names, reads the camera and request time from them, and works out which
 * part of a session such a clip covers. Parsing comes first; its start time then feeds both the
 * test for belonging to a session and the span calculation.
 */
#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <algorithm>

namespace quintrel {

namespace {

const QRegularExpression &phoneClipNamePattern()
{
    // A decoration must begin with a space, underscore, hyphen or opening bracket and may hold no
    // dot, as in phoneRear-1700000000000_1.mov.
    static const QRegularExpression re(
        QStringLiteral(R"(^(phoneRear|phoneFront)-(\d{12,14})(?:[ _\-(][^.]*)?\.(mov|mp4)$)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

constexpr qint64 kPhoneClipEarlySlackMs = 5'000;
constexpr qint64 kPhoneClipLateSlackMs = 30'000;
constexpr qint64 kPhoneClipTailMinMs = 150;
constexpr qint64 kPhoneClipTailMaxMs = 15'000;

} // namespace

QDateTime PhoneCameraClipName::earliestPlausible() { return QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC); }

QDateTime PhoneCameraClipName::latestPlausible() { return QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC); }

std::optional<PhoneCameraClipName> PhoneCameraClipName::tryParse(const QString &fileName)
{
    const auto m = phoneClipNamePattern().match(fileName);
    if (!m.hasMatch())
        return std::nullopt;
    const CameraSourceId source
        = m.captured(1).toLower() == u"phonerear" ? CameraSourceId::phoneRear : CameraSourceId::phoneFront;
    bool ok = false;
    const qint64 ms = m.captured(2).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // Twelve digits pass the pattern but reach only into 2001, so this check turns them away.
    if (ms < earliestPlausible().toMSecsSinceEpoch() || ms >= latestPlausible().toMSecsSinceEpoch())
        return std::nullopt;
    PhoneCameraClipName clip;
    clip.source = source;
    // PHONEREAR-1700000000000_1.MOV becomes phoneRear-1700000000000.mov.
    clip.canonicalName = cameraSourceWireName(source) + u'-' + m.captured(2) + u'.' + m.captured(3).toLower();
    clip.startedAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return clip;
}

bool PhoneCameraClipName::startedWithSession(const QDateTime &sessionStart) const
{
    const qint64 d = startedAt.toMSecsSinceEpoch() - sessionStart.toMSecsSinceEpoch();
    return d >= -kPhoneClipEarlySlackMs && d <= kPhoneClipLateSlackMs;
}

qint64 PhoneCameraClipName::requestedStartMsFor(const QDateTime &sessionStart) const
{
    return std::max<qint64>(0, startedAt.toMSecsSinceEpoch() - sessionStart.toMSecsSinceEpoch());
}

std::optional<PhoneCameraClipName> phoneCameraClipOfSession(const QString &fileName, const QDateTime &sessionStart)
{
    auto clip = PhoneCameraClipName::tryParse(fileName);
    if (clip && clip->startedWithSession(sessionStart))
        return clip;
    return std::nullopt;
}

ChapterRange phoneCameraClipSpanMs(const PhoneCameraClipName &clip, const std::optional<qint64> &clipDurationMs,
    qint64 sessionDurationMs, const QDateTime &sessionStart)
{
    const qint64 session = std::max<qint64>(1, sessionDurationMs);
    // Stopping at one millisecond before the session end leaves room for a span that is not empty,
    // even for a late request.
    qint64 start = std::clamp<qint64>(clip.requestedStartMsFor(sessionStart), 0, session - 1);
    // With no usable length the clip is taken to run to the session end.
    if (!clipDurationMs || *clipDurationMs <= 0)
        return {start, session};
    const qint64 clipMs = *clipDurationMs;
    const qint64 tail = session - start - clipMs;
    // In a 60,000 ms session, a 50,000 ms clip requested at 2,000 leaves a tail of 8,000, so it
    // moves to 10,000 to 60,000. With a tail of 100 it would stay where it was requested.
    if (tail >= kPhoneClipTailMinMs && tail <= kPhoneClipTailMaxMs)
        start = session - clipMs;
    // A clip running past the session is cut at its end.
    return {start, std::clamp<qint64>(start + clipMs, start + 1, session)};
}

} // namespace quintrel
