#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/session_video/session_video_clip_assignment.h"
#include "apps/desktop/features/session_video/session_video_manage_layout.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class DesktopKeptParts;
class SessionVideoManageAudioPanel;

// The display name of the logical clip at that index of the table.
QString sessionVideoClipLabel(const AppLocalizations &l10n, const QList<SessionVideoSegment> &clips, int index,
    const QStringList &clipOrder);

// What the manage tab shows and where its actions go. Every callback gets the row's first segment.
struct SessionVideoManagePanelInputs {
    QList<SessionVideoSegment> segments;
    QStringList clipOrder;
    std::optional<QString> selectedGroup;
    // The widgetIndex of each camera element of the current layout, in slot order.
    QList<int> cameraSlots;
    std::function<SessionVideoClipAssignment(const SessionVideoSegment &)> assignmentFor;
    std::function<SessionVideoClipOrigin(const SessionVideoSegment &)> originFor;
    std::function<SessionVideoClipSyncStatus(const SessionVideoSegment &)> syncStatusFor;
    // Whether an unsynced clip has an offset in effect, which reads as not verified.
    std::function<bool(const SessionVideoSegment &)> offsetUnverifiedFor;
    std::function<void(const SessionVideoSegment &)> select;
    std::function<void(const SessionVideoSegment &, const SessionVideoClipAssignment &)> assign;
    std::function<void(const SessionVideoSegment &)> remove;
    std::function<void(const SessionVideoSegment &)> rotate;
    std::function<void(const SessionVideoSegment &)> mirror;
    std::function<void(const SessionVideoSegment &)> copy;
    // Present when the session has an audio controller.
    std::optional<SessionVideoManageAudio> audio;
    bool enabled = true;
    double textScale = 1;
};

// One segment per recording (the chapters of one recording share a group), in arrival order.
QList<SessionVideoSegment> sessionVideoLogicalClips(const QList<SessionVideoSegment> &segments, const QStringList &clipOrder);

// The session's clips and recordings with their roles, sync, storage and actions: a table when
// the panel is wide, a stacked list when it is narrow or the text is large. Each setInputs or
// change of width keeps the rows of the recordings still there and changes what changed on them.
class SessionVideoManagePanel final : public QWidget {
public:
    explicit SessionVideoManagePanel(const AppLocalizations &l10n, QWidget *parent = nullptr);
    ~SessionVideoManagePanel() override;

    void setInputs(SessionVideoManagePanelInputs inputs);
    void setLocalizations(const AppLocalizations &l10n);
    SessionVideoManageLayout layout() const { return m_layout; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SessionVideoManageLayout layoutForWidth(int width) const;
    void rebuild();
    void keepRowsWhole();
    QWidget *tableHeader();
    void clipRow(DesktopKeptParts &parts, const SessionVideoSegment &segment, const QList<SessionVideoSegment> &clips,
        int index);
    void showAssignmentPicker(QToolButton *picker, const SessionVideoSegment &segment);
    QWidget *originBadge(SessionVideoClipOrigin origin, QWidget *parent);
    void showMoreActions(const SessionVideoSegment &segment, const QString &name, SessionVideoClipOrigin origin,
        QWidget *anchor);

    HeldCatalogue m_l10n;
    SessionVideoManagePanelInputs m_inputs;
    SessionVideoManageLayout m_layout = SessionVideoManageLayout::table;
    int m_builtWidth = -1;
    // The group whose row was last drawn selected; its row and the new one fade between them.
    std::optional<QString> m_shownSelectedGroup;
    bool m_rowsShown = false;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_listHeader = nullptr;
    QLabel *m_heading = nullptr;
    SessionVideoManageAudioPanel *m_audioNotices = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_rows = nullptr;
    std::unique_ptr<DesktopKeptParts> m_parts;
};

} // namespace quintrel
