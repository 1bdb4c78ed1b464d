#pragma once

#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

class QVBoxLayout;

namespace quintrel {

class DesktopSessionFootageImport;
class DesktopSessionFootageService;
class DesktopSessionImport;
class LocalizationService;

// One session's footage import as the importer sees it: its place in the queue, or the running
// import's progress, with a cancel button and the import waiting behind it. Empty while no
// import concerns the session; follows the importer, which must outlive it.
class DesktopSessionImportActivity final : public QWidget {
public:
    // Under the player it shows what is under way and the files the last import refused to
    // read; under the no-video message it also says why the last import failed or that the
    // scanned folder matched nothing (from scans, which may be absent).
    enum class Placement { underPlayer, underNoVideoMessage };

    DesktopSessionImportActivity(DesktopSessionImport &importer, QString sessionId, LocalizationService &localization,
        QWidget *parent = nullptr, Placement placement = Placement::underPlayer,
        const DesktopSessionFootageImport *scans = nullptr, const DesktopSessionFootageService *copies = nullptr);
    ~DesktopSessionImportActivity() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *queuedNotice(int position, const QString &key) const;
    QWidget *cancelControl() const;
    QWidget *backgroundTasksLink() const;
    // The last error or the empty scan, under the no-video message.
    QWidget *outcomeLine() const;
    // Picked files the last import could not read, under the player.
    QWidget *refusalLine() const;
    bool active() const;

    DesktopSessionImport &m_importer;
    QString m_sessionId;
    LocalizationService &m_localization;
    Placement m_placement;
    const DesktopSessionFootageImport *m_scans;
    // Under the player, the import counts as under way while the queue copies for the session.
    const DesktopSessionFootageService *m_copies;
    QVBoxLayout *m_column = nullptr;
    bool m_linkable = false;
    Subscription m_changes;
};

} // namespace quintrel
