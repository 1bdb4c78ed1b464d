/*
 * Runs the session data export against a temporary folder, with scripted samples in place of
 * recorded ones and lambdas in place of the save panel and the file manager. SetUp wires the
 * playback into a repository, and that repository with a file service into the export root;
 * makeModel then puts view models on top. The playback, the chooser and the reveal callback note
 * what they were asked in lists on the fixture.
 */
#pragma once

#include "apps/desktop/features/export/desktop_export_session_repository.h"
#include "apps/desktop/features/export/desktop_session_data_export.h"
#include "quintrel_core/features/interchange/data/file_session_data_export_service.h"
#include "quintrel_core/features/interchange/data/interop_archive_sink.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/features/interchange/interop_fixtures.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {

// Samples by session id, as the library's restoring source would give them.
class SessionDataExportPlayback final : public SessionPlaybackDataSource {
public:
    // An id without an entry yields an empty sample list, not an error.
    QHash<QString, GpsSampleList> gps;
    QHash<QString, TelemetrySampleList> obd;
    QSet<QString> failGps;
    QStringList calls;
    std::function<void(const QString &)> onGpsLoad;
    // Awaited before each GPS load when set (holds a bulk export mid-run).
    std::function<QCoro::Task<>(QString)> beforeGps;

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override
    {
        // Copied because the session is a reference and this coroutine can be suspended below,
        // after which the caller's object may be gone.
        const QString id = session.id;
        // Noted before the hook, the wait and the failure, so a load that is held or throws still
        // shows up in the list.
        calls.append("gps:" + id);
        if (onGpsLoad)
            onGpsLoad(id);
        if (beforeGps) {
            auto waiting = beforeGps(id);
            co_await waiting;
        }
        // Looked up only after the wait, so an id added while the load is held still makes it
        // fail.
        if (failGps.contains(id))
            throw std::runtime_error("gps unreadable");
        co_return gps.value(id);
    }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override
    {
        calls.append("obd:" + session.id);
        co_return obd.value(session.id);
    }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override
    {
        calls.append("hr:" + session.id);
        co_return HeartRateSampleList();
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override
    {
        calls.append("can:" + session.id);
        co_return SessionCanBusChannelData();
    }
    std::optional<QString> findVideoFilePath(const SessionRecordingSummary &) override { return std::nullopt; }
};

inline SessionRecordingSummary exportSession(const QString &id)
{
    // Sessions made here differ in nothing but their id.
    SessionRecordingSummary session = testing::interopSession();
    session.id = id;
    return session;
}

class SessionDataExportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(out()));
        auto repository = std::make_shared<DesktopExportSessionRepository>(
            []() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary>(); }, playback);
        // The support folder is the one writeSessionFile fills, so files written there lie below
        // the root this service was given.
        auto service = std::make_shared<FileSessionDataExportService>(
            dir.filePath("support"), workFolder(), [](QString) -> QCoro::Task<std::optional<QString>> { co_return "{}"; });
        root = std::make_shared<DesktopSessionDataExport>(
            repository, service, openZipInteropArchiveSinkAt,
            [this](QString path) -> QCoro::Task<bool> {
                // The path is kept even when the answer is false.
                revealed.append(path);
                co_return revealAnswer;
            },
            accountVisibleSessions);
    }

    QString out(const QString &name = {}) const { return dir.filePath("out/" + name); }
    QString workFolder() const { return dir.filePath("work"); }
    void writeSessionFile(const QString &key, const QString &name, const QByteArray &bytes)
    {
        const QString folder = dir.filePath("support/sessions/" + key);
        // A failed assertion leaves only this helper; the calling test records the failure and
        // carries on.
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::shared_ptr<DesktopSessionDataExportViewModel> makeModel(DesktopSessionDataExportScope scope)
    {
        return std::make_shared<DesktopSessionDataExportViewModel>(root, std::move(scope));
    }

    // A save panel that answers the name in the output folder (none: cancelled), leaving the
    // empty placeholder the real panel leaves when asked.
    DesktopSessionDataExportViewModel::Chooser chooseIn(std::optional<QString> name, bool placeholder = false)
    {
        // Name and placeholder are captured by value, since the panel is asked after chooseIn has
        // returned.
        return [this, name, placeholder](QString suggested) -> QCoro::Task<std::optional<DesktopSaveDestination>> {
            // Kept before the cancel check, so a cancelled panel also leaves its suggestion.
            suggestions.append(suggested);
            if (!name)
                co_return std::nullopt;
            if (placeholder) {
                // With "a.zip" and true, an empty out/a.zip exists and is closed again before the
                // destination is answered. A file already there is emptied.
                QFile file(out(*name));
                file.open(QIODevice::WriteOnly);
            }
            co_return DesktopSaveDestination {out(*name), placeholder};
        };
    }

    // Declared first and so destroyed last, after the root and the playback.
    QTemporaryDir dir;
    SessionDataExportPlayback playback;
    std::shared_ptr<DesktopSessionDataExport> root;
    QStringList suggestions;
    QStringList revealed;
    bool revealAnswer = true; // false: the file manager could not be started
};

} // namespace quintrel
