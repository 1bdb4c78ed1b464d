/*
 * Turns one session's streams into interchange text and hands it to the injected save function, or
 * passes the session's storage key to the archive service. The export path logs the stream sizes,
 * encodes on a worker, then saves under a name built from the cleaned key and the format's
 * extension. A session without GPS samples ends that path early with no value, and nothing is
 * saved. The static encoders can also be used without an exporter, and the temporary-file writer
 * at the end takes the same arguments as a save function.
 */
#include "quintrel_core/features/interchange/data/session_data_exporter.h"

#include "quintrel_core/features/interchange/data/gpx_writer.h"
#include "quintrel_core/features/interchange/data/race_render_csv_writer.h"
#include "quintrel_core/features/interchange/data/vbo_writer.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <stdexcept>

namespace quintrel {

// The service pointer is held without ownership, so the service must outlive this object. A null
// one matters only to exportArchive.
SessionDataExporter::SessionDataExporter(FileSessionDataExportService *archiveService, SaveInterop saveInterop)
    : archiveService_(archiveService), saveInterop_(std::move(saveInterop))
{
}

// Replaces everything except ASCII letters, digits, underscore and hyphen with an underscore, so
// separators, dots and spaces cannot reach a file name. For example, "a b/c.d" becomes "a_b_c_d".
// The work goes by UTF-16 unit, so a character stored as a surrogate pair turns into two
// underscores.
QString SessionDataExporter::fileSafeKey(const SessionRecordingSummary &summary)
{
    QString key = summary.storageKey();
    for (QChar &c : key) {
        const char16_t u = c.unicode();
        const bool safe = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!safe)
            c = QLatin1Char('_');
    }
    return key;
}

QString SessionDataExporter::interopFileName(const SessionRecordingSummary &summary, InteropExportFormat format)
{
    return QStringLiteral("quintrel-") + fileSafeKey(summary) + QLatin1Char('.') + extension(format);
}

QString SessionDataExporter::archiveFileName(const SessionRecordingSummary &summary)
{
    return QStringLiteral("quintrel-") + fileSafeKey(summary) + QStringLiteral(".zip");
}

QString SessionDataExporter::encodeInteropSession(InteropExportFormat format, const SessionCanBusChannelData &canBusChannels,
                                                  const GpsSampleList &gpsSamples,
                                                  const HeartRateSampleList &heartRateSamples,
                                                  const TelemetrySampleList &obdSamples,
                                                  const SessionRecordingSummary &summary)
{
    switch (format) {
    case InteropExportFormat::vbo:
        return encodeVbo(canBusChannels, gpsSamples, heartRateSamples, obdSamples, summary);
    case InteropExportFormat::raceRenderCsv:
        return encodeRaceRenderCsv(canBusChannels, gpsSamples, heartRateSamples, obdSamples, summary);
    case InteropExportFormat::gpx:
        // GPX takes only positions and the summary; the other streams are ignored.
        return encodeGpx(gpsSamples, summary);
    }
    return {};
}

std::optional<QString> SessionDataExporter::encodeInterop(InteropExportFormat format, const SessionRecordingSummary &summary,
                                                          const SessionInteropStreams &streams)
{
    // Only an empty list gives no value. Samples that all lack a usable position still go to the
    // encoder.
    if (streams.gpsSamples.empty())
        return std::nullopt;
    return encodeInteropSession(format, streams.canBusChannels, streams.gpsSamples, streams.heartRateSamples,
                                streams.obdSamples, summary);
}

QCoro::Task<std::optional<QString>> SessionDataExporter::encodeInteropOffThread(InteropExportFormat format,
                                                                                const SessionRecordingSummary &summary,
                                                                                const SessionInteropStreams &streams)
{
    // Checked before the job is made, so an empty session costs neither a copy of the streams nor
    // a worker.
    if (streams.gpsSamples.empty())
        co_return std::nullopt;
    // Captures copies, so the worker does not depend on the caller's references staying alive.
    auto job = [format, summary, streams] { return encodeInterop(format, summary, streams); };
    auto encoding = runOnWorker(std::move(job));
    co_return co_await encoding;
}

QCoro::Task<std::optional<QString>> SessionDataExporter::exportInterop(InteropExportFormat format,
                                                                       const SessionRecordingSummary &summaryRef,
                                                                       const SessionInteropStreams &streamsRef)
{
    // The copies live in the coroutine frame. After the first suspension the caller's objects may
    // be gone, yet the summary is still needed for the file name. The exporter itself must also
    // outlive the task, because saveInterop_ is used after the encoding.
    const SessionRecordingSummary summary = summaryRef;
    const SessionInteropStreams streams = streamsRef;
    AppLog::of("session_data_export")
        .debug(QStringLiteral("Encoding interop export"),
               Json{{"format", extension(format)},
                    {"gps_samples", streams.gpsSamples.size()},
                    {"obd_samples", streams.obdSamples.size()},
                    {"can_channels", streams.canBusChannels.channelNames.size()},
                    {"heart_rate_samples", streams.heartRateSamples.size()}});
    const auto text = co_await encodeInteropOffThread(format, summary, streams);
    if (!text)
        co_return std::nullopt;
    co_return co_await saveInterop_(interopFileName(summary, format), *text);
}

QCoro::Task<SessionDataExport> SessionDataExporter::exportArchive(const SessionRecordingSummary &summary)
{
    // Being inside a coroutine, this exception reaches the caller when the task is awaited, not at
    // the call itself.
    if (!archiveService_)
        throw std::logic_error("No session data archive service on this host.");
    co_return co_await archiveService_->exportSessionData(summary.storageKey());
}

QCoro::Task<QString> writeInteropExportTempFile(QString fileName, QString text)
{
    // Rejects names that could point outside the new folder or at the folder itself: "a/b.csv" and
    // ".." both fail before anything is created.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')) ||
        fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        throw std::invalid_argument("An export file name must be a plain file name.");
    // Qt replaces the X characters with random ones, so two exports with the same file name get
    // separate folders.
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("quintrel-export-XXXXXX")));
    if (!folder.isValid())
        throw FileWriteError(QDir::tempPath(), QStringLiteral("could not create a private export folder"));
    // Without this the folder and the file in it would be deleted when the coroutine ends, before
    // the caller could use the returned path. Removing them is left to whoever receives that path.
    folder.setAutoRemove(false);
    const QString path = folder.filePath(fileName);
    co_await atomicWriteString(path, text);
    co_return path;
}

} // namespace quintrel
