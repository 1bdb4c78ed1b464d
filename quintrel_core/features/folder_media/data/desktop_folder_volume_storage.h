#pragma once

#include "quintrel_core/features/folder_media/domain/usb_volume_storage.h"
#include "quintrel_core/features/media_import/data/linked_footage_relocator.h"
#include "quintrel_core/features/media_import/domain/linked_footage_unavailability.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class PreferencesStore;
class TimerService;

// Shows the folder picker with the title, opened at the start folder (empty: the platform's
// own); the chosen folder, none when cancelled.
using FolderPicker = std::function<QCoro::Task<std::optional<QString>>(QString title, QString startFolder)>;

// Folders the user granted through the folder picker, on this computer's file system. Every
// blocking file call runs on a worker, so a hung network mount never stalls the window; the
// quick probes give up after 10 s. State lives on the caller's loop. Logs name paths by tag.
class DesktopFolderVolumeStorage final : public UsbVolumeStorage {
public:
    static constexpr qint64 kProbeTimeLimitMs = 10'000;
    static constexpr qint64 kCopyBlockBytes = 65'536;
    static constexpr int kMaxSearchRoots = 16;

    DesktopFolderVolumeStorage(PreferencesStore &preferences, TimerService &timers, FolderPicker picker,
        Mp4DisplayFrameProbe probe = Mp4DisplayFrameProbe());

    QCoro::Task<std::optional<UsbVolume>> resolveGrantedVolume() override;
    QCoro::Task<std::optional<UsbVolume>> requestVolumeAccess() override;
    QCoro::Task<> releaseVolumeAccess() override;
    QCoro::Task<QList<UsbDocumentEntry>> listEntries(UsbVolume volume, QString relativePath = {}) override;
    QCoro::Task<std::optional<QByteArray>> readEntryHead(UsbDocumentEntry entry, qint64 byteCount) override;
    QCoro::Task<UsbEntryMedia> readEntryMedia(UsbDocumentEntry entry) override;
    QCoro::Task<> copyEntry(UsbDocumentEntry entry, QString destination, ImportIsCancelled isCancelled,
        UsbCopyProgressSink onProgress) override;
    QCoro::Task<> copyLocalFile(QString source, QString destination, ImportIsCancelled isCancelled,
        UsbCopyProgressSink onProgress) override;
    std::optional<QString> localPathForEntry(const UsbDocumentEntry &entry) const override;
    QCoro::Task<std::optional<QString>> resolveLinkedFilePath(QString path) override;

    // Why each stored path cannot be read now.
    QCoro::Task<QMap<QString, LinkedFootageUnavailability>> classifyUnavailableLinkedFiles(QStringList paths);
    // Where missing files lie now, below the folders granted this run and the remembered ones.
    QCoro::Task<LinkedFootageRelocation> relocateLinkedFiles(
        QList<LinkedFootageQuery> queries, QStringList excludePaths = {});
    void forgetFootageSearch();
    // The search's limits and exclusions, and the monotonic time its index is reused by.
    void configureFootageSearch(LinkedFootageRelocator::Settings settings, std::function<qint64()> monotonicMs);

    const QStringList &grantedFolders() const { return m_grantedFolders; }
    // Rises by one after every grant; the footage views reload when it changes.
    ValueNotifier<qint64> &grantRevision() { return m_grantRevision; }
    void setPickerTitle(std::optional<QString> title) { m_pickerTitle = std::move(title); }

    // POSIX rules: the label is the last non-empty component ("/" for the file system root).
    static UsbVolume volumeFor(const QString &path);
    // The path below the root with "/" separators; the file name for a path outside the root.
    static QString relativeTo(const QString &rootPath, const QString &path);

private:
    QCoro::Task<bool> isReadable(QString path, bool folder);
    void rememberSearchRoot(const QString &path);
    QCoro::Task<QStringList> readableSearchRoots();

    PreferencesStore &m_preferences;
    TimerService &m_timers;
    FolderPicker m_picker;
    Mp4DisplayFrameProbe m_probe;
    QStringList m_grantedFolders;
    ValueNotifier<qint64> m_grantRevision {0};
    std::optional<QString> m_pickerTitle;
    std::unique_ptr<LinkedFootageSearch> m_footageSearch;
};

} // namespace quintrel
