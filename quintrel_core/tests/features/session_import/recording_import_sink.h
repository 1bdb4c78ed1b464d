#pragma once

#include "quintrel_core/features/session/domain/imported_session_sink.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quintrel::testing {

// What a file says when a write meets a full disk: a real write, to the device that is always full.
inline QString fullDiskWriteError()
{
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly))
        return QStringLiteral("(no /dev/full)");
    full.write(QByteArray(1 << 16, 'x'));
    full.flush();
    return full.errorString();
}

// The failure a session's sample file gives on a full disk, as its writer words it.
inline std::exception_ptr fullDiskSampleWriteFailure()
{
    return std::make_exception_ptr(
        std::runtime_error(("Cannot write sessions/s/gps.csv: " + fullDiskWriteError()).toStdString()));
}

// An import sink that keeps every row and summary in memory; failAt makes one append throw
// `failure` (a refused write when none is given).
template <typename Row, typename Result>
struct RecordingRowWriter {
    std::vector<Row> rows;
    bool closed = false;
    int failAt = -1;
    std::exception_ptr failure;
    QCoro::Task<> appendRow(const Row &row)
    {
        if (failAt == static_cast<int>(rows.size())) {
            if (failure)
                std::rethrow_exception(failure);
            throw std::runtime_error("write refused");
        }
        rows.push_back(row);
        co_return;
    }
    Result result() const
    {
        Result r;
        r.path = QStringLiteral("file-%1").arg(rows.size()); // heap text, so a double release shows
        r.sampleCount = static_cast<int>(rows.size());
        return r;
    }
};

struct WriterTestGps final : GpsSampleWriter, RecordingRowWriter<SessionGpsSample, GpsSampleFileResult> {
    QCoro::Task<> append(const SessionGpsSample &s) override { return appendRow(s); }
    QCoro::Task<GpsSampleFileResult> close() override { closed = true; co_return result(); }
};
struct WriterTestObd final : ObdSampleWriter, RecordingRowWriter<SessionTelemetrySample, ObdSampleFileResult> {
    QCoro::Task<> append(const SessionTelemetrySample &s) override { return appendRow(s); }
    QCoro::Task<ObdSampleFileResult> close() override { closed = true; co_return result(); }
};
struct WriterTestHeart final : HeartRateSampleWriter, RecordingRowWriter<SessionHeartRateSample, HeartRateSampleFileResult> {
    QCoro::Task<> append(const SessionHeartRateSample &s) override { return appendRow(s); }
    QCoro::Task<HeartRateSampleFileResult> close() override { closed = true; co_return result(); }
};
struct WriterTestCan final : CanBusSampleWriter, RecordingRowWriter<SessionCanBusSample, CanBusSampleFileResult> {
    QCoro::Task<> append(const SessionCanBusSample &s) override { return appendRow(s); }
    QCoro::Task<CanBusSampleFileResult> close() override { closed = true; co_return result(); }
};

class RecordingImportSink final : public ImportedSessionSink {
public:
    std::shared_ptr<WriterTestGps> gps = std::make_shared<WriterTestGps>();
    std::shared_ptr<WriterTestObd> obd = std::make_shared<WriterTestObd>();
    std::shared_ptr<WriterTestHeart> heart = std::make_shared<WriterTestHeart>();
    std::shared_ptr<WriterTestCan> can = std::make_shared<WriterTestCan>();
    QStringList canTokens;
    QList<SessionRecordingSummary> saved;

    QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &) override { co_return std::shared_ptr<GpsSampleWriter>(gps); }
    QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &) override { co_return std::shared_ptr<ObdSampleWriter>(obd); }
    QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &) override
    {
        co_return std::shared_ptr<HeartRateSampleWriter>(heart);
    }
    QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &,
                                                                            const QStringList &tokens) override
    {
        canTokens = tokens;
        co_return std::shared_ptr<CanBusSampleWriter>(can);
    }
    QCoro::Task<> saveImportedSession(const SessionRecordingSummary &s) override
    {
        if (holdSaving.isValid()) {
            const SharedFuture<> held = holdSaving;
            ++savesHeld;
            co_await held;
        }
        if (failSaving)
            throw std::runtime_error("database locked");
        if (saveFailure && saved.size() == failSavingAt)
            std::rethrow_exception(saveFailure);
        saved.append(s);
        co_return;
    }
    QCoro::Task<> discardImportedStreams(const QString &storageKey) override
    {
        discarded.append(storageKey);
        co_return;
    }
    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override
    {
        if (failLoading)
            throw std::runtime_error("library unreadable");
        // A copy: QCoro moves a returned lvalue, which would empty the library.
        co_return QList<SessionRecordingSummary>(saved);
    }
    bool failLoading = false;
    bool failSaving = false;
    // Saving the summary after this many throws saveFailure.
    qsizetype failSavingAt = 0;
    std::exception_ptr saveFailure;
    // When valid, each save waits for it first; savesHeld counts the saves that began waiting.
    SharedFuture<> holdSaving;
    int savesHeld = 0;
    QStringList discarded;
};

} // namespace quintrel::testing
