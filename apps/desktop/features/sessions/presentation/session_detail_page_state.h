#pragma once

// What the session detail page keeps while the library rebuilds it and the user moves from
// session to session: per session key the video section's controller (its mode outlives the
// section), the shown session's video section itself (so its players and an unsaved sync edit
// survive a rebuild), and the mode carried from one session to the next. A session left in the
// sync mode opens the next one in view and switches to sync once it has a video to align.

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/subscription.h"

#include <QtCore/QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace quintrel {

class DesktopSessionVideoSection;
class DesktopSessionVideoViewModel;
class SessionReviewModel;

class SessionDetailPageState final {
public:
    using SectionFactory = std::function<DesktopSessionVideoSection *(
        const SessionRecordingSummary &, DesktopSessionVideoSectionController &)>;

    // rebuild asks for the page again: the shown mode or the modes offered changed. Without a
    // factory no session gets a section.
    SessionDetailPageState(SectionFactory makeSection, std::function<void()> rebuild,
        std::function<void(SessionVideoWorkspaceTab)> onModeChanged = {});
    ~SessionDetailPageState();
    SessionDetailPageState(const SessionDetailPageState &) = delete;
    SessionDetailPageState &operator=(const SessionDetailPageState &) = delete;

    // Shows the session. Another key than the one shown takes over its mode (sync waits for a
    // video) and gets a section of its own; the previous section goes, its controller stays.
    void show(const SessionRecordingSummary &session);
    const std::optional<QString> &shownKey() const { return m_shownKey; }
    // Footage of the shown session changed (an import ended): its next showing gets a fresh
    // section that resolves the footage again; the mode stays.
    void renewSection();
    DesktopSessionVideoSection *section() const;
    DesktopSessionVideoViewModel *videoViewModel() const;
    // The page showing the section refreshes its modes (and the inspector that follows them) in
    // place when they change, and answers false once it is gone; without one the page is rebuilt.
    void setModesListener(std::function<bool()> listener) { m_modesListener = std::move(listener); }
    // Likewise for the stage when the shown section finds its footage absent or here again, or
    // the user picks another mode; false also when the mode needs the other layout.
    void setStageListener(std::function<bool()> listener) { m_stageListener = std::move(listener); }
    // Told when the shown section's clips change after it first resolved them (a clip added,
    // removed or located on the video page), with the session's key.
    void setFootageListener(std::function<void(const QString &key)> listener) { m_footageListener = std::move(listener); }
    // Told the shown section's video view model each time it changes, none before it goes.
    void setVideoModelObserver(std::function<void(DesktopSessionVideoViewModel *)> observer);
    // The shown key's controller; none before a session is shown.
    DesktopSessionVideoSectionController *controller() const;
    DesktopSessionVideoSectionController &controllerFor(const QString &key);
    SessionVideoWorkspaceTab mode() const;
    // view; sync while the video view model has a selected video; manage.
    std::vector<SessionVideoWorkspaceTab> modes() const;
    // A mode chosen by the user: cancels a pending switch to sync.
    void chooseMode(SessionVideoWorkspaceTab mode);
    // Escape: a mode other than view goes back to view and is handled.
    bool escape();
    const std::optional<QString> &pendingSyncKey() const { return m_pendingSyncKey; }
    // Holds the section, hidden, in the keeper while the page that showed it is cleared: it stays
    // in the same window, so its players keep their surfaces.
    void park(QWidget *keeper);
    // Seeks the video to each newly selected lap's start, keeping the play state; the selection
    // the review starts with does not seek. Each session's selection is remembered.
    void followLapSelection(const std::shared_ptr<SessionReviewModel> &review);
    // The lap key last selected in the session of that key, for a return to it.
    std::optional<QString> selectedLapOf(const QString &key) const;
    // The shown section resolved its footage and found none: the page shows the absent band.
    bool footageAbsent() const;

private:
    void dropSection();
    void attachModel();
    void onModelChanged();
    void applyPendingSync();
    void reportMode();
    bool syncOffered() const;
    void onControllerChanged(const QString &key);

    SectionFactory m_makeSection;
    std::function<void()> m_rebuild;
    std::function<bool()> m_modesListener;
    std::function<bool()> m_stageListener;
    std::function<void(const QString &)> m_footageListener;
    std::function<void(SessionVideoWorkspaceTab)> m_onModeChanged;
    struct Kept {
        std::shared_ptr<DesktopSessionVideoSectionController> controller;
        Subscription modeChanges;
        Subscription changes;
        std::optional<QString> lapKey;
    };
    std::map<QString, Kept> m_kept;
    std::optional<QString> m_shownKey;
    QPointer<DesktopSessionVideoSection> m_section;
    DesktopSessionVideoViewModel *m_model = nullptr;
    Subscription m_modelChanges;
    std::function<void(DesktopSessionVideoViewModel *)> m_modelObserver;
    bool m_syncOffered = false;
    bool m_renewSection = false;
    bool m_footageAbsent = false; // as the shown section last reported it
    std::optional<QStringList> m_footageSeen; // the shown section's resolved clips, once resolved
    std::optional<QString> m_pendingSyncKey;
    std::optional<SessionVideoWorkspaceTab> m_reportedMode;
    std::weak_ptr<SessionReviewModel> m_review;
    std::optional<QString> m_seenLapKey;
    quint64 m_seenLapChoices = 0;
    Subscription m_reviewChanges;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
