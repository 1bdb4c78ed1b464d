#pragma once

#include "quintrel_core/features/interchange/data/file_session_data_export_service.h"
#include "quintrel_core/features/interchange/data/session_interop_streams.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

struct SessionRecordingSummary;

// Writes one session as an interchange file through its owner's save function, or as a
// session archive through the archive service.
class SessionDataExporter {
public:
    // Stores the text under the file name; gives the stored file's path.
    using SaveInterop = std::function<QCoro::Task<QString>(QString fileName, QString text)>;

    // archiveService may be null on hosts without session folders.
    SessionDataExporter(FileSessionDataExportService *archiveService, SaveInterop saveInterop);

    static QString interopFileName(const SessionRecordingSummary &summary, InteropExportFormat format);
    static QString archiveFileName(const SessionRecordingSummary &summary);
    static QString fileSafeKey(const SessionRecordingSummary &summary);

    // None when the session has no GPS samples.
    QCoro::Task<std::optional<QString>> exportInterop(InteropExportFormat format, const SessionRecordingSummary &summary,
                                                      const SessionInteropStreams &streams);
    static QCoro::Task<std::optional<QString>> encodeInteropOffThread(InteropExportFormat format,
                                                                      const SessionRecordingSummary &summary,
                                                                      const SessionInteropStreams &streams);
    static std::optional<QString> encodeInterop(InteropExportFormat format, const SessionRecordingSummary &summary,
                                                const SessionInteropStreams &streams);
    static QString encodeInteropSession(InteropExportFormat format, const SessionCanBusChannelData &canBusChannels,
                                        const GpsSampleList &gpsSamples, const HeartRateSampleList &heartRateSamples,
                                        const TelemetrySampleList &obdSamples, const SessionRecordingSummary &summary);

    // Throws std::logic_error without an archive service.
    QCoro::Task<SessionDataExport> exportArchive(const SessionRecordingSummary &summary);

private:
    FileSessionDataExportService *archiveService_;
    SaveInterop saveInterop_;
};

// Writes the text as UTF-8 into a new folder private to this user under the temporary folder
// and gives the file's path.
QCoro::Task<QString> writeInteropExportTempFile(QString fileName, QString text);

} // namespace quintrel
