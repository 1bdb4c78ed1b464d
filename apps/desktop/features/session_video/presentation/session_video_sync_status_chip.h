#pragma once

#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"

#include <QtWidgets/QAbstractButton>

#include <functional>

class QLabel;

namespace quintrel {

class AppLocalizations;
class DesktopDot;
class DesktopSpinner;

// What the sync chip shows: unsaved edits win over a running automatic sync, which wins over a
// match found but not applied, which wins over the status; from a text scale of 1.5 it is an
// icon whose tooltip carries the text.
struct SessionVideoSyncChipLook {
    QString text;
    QString tooltip;
    QColor colour;
    bool ring = false;
    bool compact = false;
    bool operator==(const SessionVideoSyncChipLook &) const = default;
};
SessionVideoSyncChipLook sessionVideoSyncChipLook(SessionVideoSyncStatus status, bool unsaved, bool autoSyncRunning,
    bool matchWaiting, double textScale, const AppLocalizations &l10n);

// The header's sync status chip; pressing it runs the given action (the page opens its sync tab).
class SessionVideoSyncStatusChip final : public QAbstractButton {
public:
    static constexpr int kHeight = 30;

    SessionVideoSyncStatusChip(std::function<void()> pressed, QWidget *parent = nullptr);

    void present(const SessionVideoSyncChipLook &look);
    const SessionVideoSyncChipLook &look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:

    SessionVideoSyncChipLook m_look;
    DesktopDot *m_dot = nullptr;
    DesktopSpinner *m_ring = nullptr;
    int m_ringSize = 0;
    QLabel *m_label = nullptr;
};

} // namespace quintrel
