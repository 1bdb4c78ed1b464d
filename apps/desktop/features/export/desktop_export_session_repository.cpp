/*
 * Gives video exports a session store that reads but refuses everything else. The session list
 * comes from a stored callable, while samples and the video path are forwarded to the playback
 * source. The remaining overrides throw, so an export that strays into recording or editing fails
 * loudly instead of changing data. A second, narrower adapter puts the hydrator's interface over
 * the same repository and forwards to it. Both classes hold plain references, so the playback
 * source must outlive the repository, and the repository must outlive the adapter.
 */
#include "apps/desktop/features/export/desktop_export_session_repository.h"

#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"

namespace quintrel {

namespace {

// Being noreturn lets the refusing overrides end without a return value. Those overrides contain
// no co_await or co_return, so they are ordinary functions: the error leaves the call itself,
// before a task exists, and a caller that guards only the later await misses it.
[[noreturn]] void refuseExportRepositoryWrite(const char *member)
{
    throw DesktopExportRepositoryUnsupportedError(QString::fromLatin1(member));
}

} // namespace

// The member name leads the message, as in "saveSession is outside the desktop export repository:
// ...", so a log shows which call was refused.
DesktopExportRepositoryUnsupportedError::DesktopExportRepositoryUnsupportedError(const QString &member)
    : std::logic_error((member + QStringLiteral(" is outside the desktop export repository: desktop reads sessions, it "
                                                "never records or mutates them."))
                           .toStdString())
{
}

// The lambda captures the library by reference, so the library too must outlive this repository.
DesktopExportSessionRepository::DesktopExportSessionRepository(DesktopCloudSessionLibrary &library,
                                                               SessionPlaybackDataSource &playback)
    : m_loadSessions([&library] { return library.loadSessions(); })
    , m_playback(playback)
{
}

// Takes the session list from any callable, so no library is needed.
DesktopExportSessionRepository::DesktopExportSessionRepository(LoadSessions loadSessions, SessionPlaybackDataSource &playback)
    : m_loadSessions(std::move(loadSessions))
    , m_playback(playback)
{
}

QCoro::Task<QList<SessionRecordingSummary>> DesktopExportSessionRepository::loadSessions()
{
    // This is a coroutine, so an exception from the callable is kept in the task and surfaces when
    // the caller awaits it, unlike the refusals below.
    auto loading = m_loadSessions();
    QList<SessionRecordingSummary> sessions = co_await loading;
    co_return sessions;
}

QCoro::Task<GpsSampleList> DesktopExportSessionRepository::loadGpsSamples(const SessionRecordingSummary &session)
{
    // Hands on the playback source's own task without a coroutine of its own, so the caller's
    // session reference goes straight through and no copy is made here to keep it alive.
    return m_playback.loadGpsSamples(session);
}

QCoro::Task<TelemetrySampleList> DesktopExportSessionRepository::loadObdSamples(const SessionRecordingSummary &session)
{
    return m_playback.loadObdSamples(session);
}

QCoro::Task<HeartRateSampleList> DesktopExportSessionRepository::loadHeartRateSamples(const SessionRecordingSummary &session)
{
    return m_playback.loadHeartRateSamples(session);
}

QCoro::Task<SessionCanBusChannelData> DesktopExportSessionRepository::loadCanBusChannels(const SessionRecordingSummary &session)
{
    return m_playback.loadCanBusChannels(session);
}

std::optional<QString> DesktopExportSessionRepository::findVideoFilePath(const SessionRecordingSummary &session)
{
    return m_playback.findVideoFilePath(session);
}

// The computation is refused without being invoked; the parameters are unnamed because nothing
// reads them.
QCoro::Task<std::any> DesktopExportSessionRepository::computeOverLoadedSessionErased(const SessionRecordingSummary &,
                                                                                     ErasedSessionComputation,
                                                                                     LoadedSessionOptions)
{
    refuseExportRepositoryWrite("computeOverLoadedSession");
}

// A lookup by key is refused although it writes nothing; sessions are reached through loadSessions
// instead.
QCoro::Task<std::optional<SessionRecordingSummary>> DesktopExportSessionRepository::loadSessionByStorageKey(const QString &)
{
    refuseExportRepositoryWrite("loadSessionByStorageKey");
}

QCoro::Task<> DesktopExportSessionRepository::saveSession(const SessionRecordingSummary &)
{
    refuseExportRepositoryWrite("saveSession");
}

QCoro::Task<> DesktopExportSessionRepository::writeSessionNotes(const QString &, const std::optional<QString> &, bool)
{
    refuseExportRepositoryWrite("writeSessionNotes");
}

QCoro::Task<> DesktopExportSessionRepository::saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &)
{
    refuseExportRepositoryWrite("saveSessionAuthoringTelemetryPresence");
}

// Throws rather than returning an empty list, which would read as "no notes are owed".
QCoro::Task<QStringList> DesktopExportSessionRepository::loadStorageKeysOwingSessionNotes()
{
    refuseExportRepositoryWrite("loadStorageKeysOwingSessionNotes");
}

QCoro::Task<> DesktopExportSessionRepository::deleteSession(const SessionRecordingSummary &)
{
    refuseExportRepositoryWrite("deleteSession");
}

// The four writer factories throw instead of returning a null writer, so callers have no null case
// to handle.
QCoro::Task<std::shared_ptr<GpsSampleWriter>> DesktopExportSessionRepository::openGpsSampleWriter(const QString &)
{
    refuseExportRepositoryWrite("openGpsSampleWriter");
}

QCoro::Task<std::shared_ptr<ObdSampleWriter>> DesktopExportSessionRepository::openObdSampleWriter(const QString &)
{
    refuseExportRepositoryWrite("openObdSampleWriter");
}

QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> DesktopExportSessionRepository::openHeartRateSampleWriter(const QString &)
{
    refuseExportRepositoryWrite("openHeartRateSampleWriter");
}

QCoro::Task<std::shared_ptr<CanBusSampleWriter>> DesktopExportSessionRepository::openCanBusSampleWriter(const QString &,
                                                                                                        const QStringList &)
{
    refuseExportRepositoryWrite("openCanBusSampleWriter");
}

DesktopExportVideoSessions::DesktopExportVideoSessions(DesktopExportSessionRepository &sessions)
    : m_sessions(sessions)
{
}

QCoro::Task<QList<SessionRecordingSummary>> DesktopExportVideoSessions::loadSessions()
{
    return m_sessions.loadSessions();
}

QCoro::Task<std::optional<QString>> DesktopExportVideoSessions::loadVideoFilePath(const SessionRecordingSummary &session)
{
    // The lookup is synchronous; co_return only wraps its answer in the task the interface asks
    // for. QCoro tasks start at once, so the session reference is read before the caller gets the
    // task back.
    co_return m_sessions.findVideoFilePath(session);
}

QCoro::Task<GpsSampleList> DesktopExportVideoSessions::loadGpsSamples(const SessionRecordingSummary &session)
{
    return m_sessions.loadGpsSamples(session);
}

QCoro::Task<TelemetrySampleList> DesktopExportVideoSessions::loadObdSamples(const SessionRecordingSummary &session)
{
    return m_sessions.loadObdSamples(session);
}

QCoro::Task<HeartRateSampleList> DesktopExportVideoSessions::loadHeartRateSamples(const SessionRecordingSummary &session)
{
    return m_sessions.loadHeartRateSamples(session);
}

QCoro::Task<SessionCanBusChannelData> DesktopExportVideoSessions::loadCanBusChannels(const SessionRecordingSummary &session)
{
    return m_sessions.loadCanBusChannels(session);
}

} // namespace quintrel
