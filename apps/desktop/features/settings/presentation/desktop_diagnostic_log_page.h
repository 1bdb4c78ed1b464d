#pragma once

// The diagnostic log sub-page of the settings: newest entries first, live or frozen, the
// verbosity override, and copying (without private folder names) or clearing the log.

#include "quintrel_core/platform/logging/diagnostic_log_entry.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QVBoxLayout;
class QScrollArea;

namespace quintrel {

class AppLocalizations;
class DiagnosticEntryList;
class DiagnosticLog;
class LocalizationService;
class TimerService;

// The folders whose names a copied diagnostic text leaves out: the user's home folder (its name
// is often the user's) and the program's support folder.
struct DiagnosticCopyFolders {
    QString home;
    QString support;
};
// What reaches the clipboard: the text with those folders written "~" and "<support folder>"
// (the paths below them kept) and backend error bodies taken out to the end of their line.
QString redactedDiagnosticText(const QString &text, const DiagnosticCopyFolders &folders);
// Writes a text to the clipboard; throws when the clipboard did not take it.
using ClipboardWriter = std::function<void(const QString &)>;
// Puts the text on the clipboard as it is and says how it went; false when it could not, which
// is logged with the text's length only. An empty writer is the system clipboard.
bool copyTextToClipboard(const QString &text, const QString &success, const QString &failure,
    const std::function<void(const QString &)> &showMessage, const QString &operation, const ClipboardWriter &write = {});
// The same with the folders and backend error bodies taken out first.
bool copyDiagnosticLogText(const QString &text, const DiagnosticCopyFolders &folders, const QString &success,
    const QString &failure, const std::function<void(const QString &)> &showMessage, const QString &operation,
    const ClipboardWriter &write = {});
// Hours, minutes and seconds of a UTC timestamp.
QString diagnosticEntryTime(qint64 timestampUs);

class DesktopDiagnosticLogPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 500;

    struct Services {
        DiagnosticLog *log = nullptr; // required
        LocalizationService *localization = nullptr; // required
        TimerService *timers = nullptr; // required: the whole-log copy yields between batches
        std::function<void()> back;
        std::function<void(const QString &)> showMessage; // optional
        DiagnosticCopyFolders folders; // none: copies keep every folder's name
    };

    explicit DesktopDiagnosticLogPage(Services services, QWidget *parent = nullptr);
    ~DesktopDiagnosticLogPage() override;

    bool isLive() const { return m_live; }
    int entryLimitForTesting() const { return m_limit; }
    int shownEntriesForTesting() const { return m_shown; }
    void setLive(bool live);
    QCoro::Task<> copyLog();
    QCoro::Task<> clearLog();

private:
    enum class Rebuild { none, entries };
    void scheduleRebuild(Rebuild what);
    void build();
    void showVerbosity();
    void refreshEntries();
    void onScroll(int value);

    Services m_services;
    bool m_live = true;
    std::vector<DiagnosticLogEntry> m_frozen;
    int m_limit = kPageSize;
    int m_shown = 0;
    Rebuild m_pending = Rebuild::none;
    QVBoxLayout *m_column;
    QComboBox *m_verbosity = nullptr;
    QLabel *m_expiry = nullptr;
    QFrame *m_frame = nullptr;
    QVBoxLayout *m_frameColumn = nullptr;
    QScrollArea *m_scroll = nullptr;
    DiagnosticEntryList *m_list = nullptr;
    QLabel *m_empty = nullptr;
    Subscription m_logSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
