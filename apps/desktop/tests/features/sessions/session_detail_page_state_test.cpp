#include "apps/desktop/features/sessions/presentation/session_detail_page_state.h"
#include "apps/desktop/features/sessions/session_video_review_input.h"
#include "apps/desktop/platform/desktop_pending_closes.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/sessions/presentation/session_detail_page.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/tests/features/session_video/session_video_test_rig.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "apps/desktop/widgets/desktop_enter_activation.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtWidgets/QApplication>
#include <QtGui/QKeyEvent>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel::testing {
namespace {

// Clips read a loop turn later, as the link store answers; the test changes them in between.
class ChangingClips final : public SessionVideoClipResolver {
public:
    QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary session) override
    {
        co_await nextLoopTurn();
        QList<SessionVideoClip> found = clips.value(session.id);
        co_return found;
    }
    QHash<QString, QList<SessionVideoClip>> clips;
};

// Three sessions of a day: the first two with a recording each, the third without footage.
class SessionDetailStateTest : public SessionVideoStoresTest {
protected:
    void SetUp() override
    {
        QHash<QString, QList<SessionVideoClip>> clips;
        for (const char *id : {"session-1", "session-2", "session-3"}) {
            SessionRecordingSummary s = session;
            s.id = QString::fromLatin1(id);
            sessions.append(s);
        }
        for (int i = 0; i < 2; ++i) {
            const QString path = m_outside.filePath(QStringLiteral("clip-%1.mp4").arg(i));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
            SessionVideoSegment segment;
            segment.localPath = path;
            segment.groupId = QStringLiteral("camera-%1").arg(i);
            segment.sessionEndMs = 1000;
            runTask(links.saveSegmentsUnchecked(sessions[i], {segment}));
            SessionVideoClip clip;
            clip.path = path;
            clip.groupId = segment.groupId;
            clips.insert(sessions[i].id, {clip});
        }
        resolver = std::make_unique<FixedClips>(clips, true);
        modelServices.links = &links;
        modelServices.compositions = &compositions;
        services = rig.services(*resolver);
        services.pendingCloses = &closes;
        services.createViewModel = [this](const SessionRecordingSummary &s, const SessionVideoOverlayLabels &) {
            return std::make_unique<DesktopSessionVideoViewModel>(modelServices, s);
        };
    }

    SessionDetailPageState::SectionFactory sections()
    {
        return [this](const SessionRecordingSummary &s, DesktopSessionVideoSectionController &controller) {
            return new DesktopSessionVideoSection(services, s, controller);
        };
    }

    // The page as the sessions page builds it for the shown session.
    std::unique_ptr<SessionDetailPage> page(SessionDetailPageState &state, const SessionRecordingSummary &shown,
        const std::function<void(SessionDetailPage::Inputs &)> &edit = {})
    {
        SessionDetailPage::Inputs in;
        review = std::make_shared<SessionReviewModel>(std::nullopt, false, shown);
        in.review = review;
        in.localization = &rig.localization;
        in.layoutStore = &layoutStore;
        in.state = &state;
        if (edit)
            edit(in);
        return std::make_unique<SessionDetailPage>(std::move(in));
    }

    static bool loaded(const SessionDetailPageState &state)
    {
        const DesktopSessionVideoViewModel *model = state.videoViewModel();
        return model && !model->loading() && model->clipsResolved() && model->selectedVideoPath();
    }

    // Lets the sections go and waits for their players and their closes to end: a close left
    // running would outlive the rig it uses.
    void finish(std::unique_ptr<SessionDetailPageState> &state)
    {
        state.reset();
        drainPostedEvents();
        EXPECT_TRUE(waitUntil([&] { return rig.players.live().count() == 0 && closes.count() == 0; }));
        if (review)
            review->dispose();
    }

    // The first session's one clip, read through changing from now on; removals are confirmed.
    void readClipsThrough(ChangingClips &changing)
    {
        SessionVideoClip clip;
        clip.path = m_outside.filePath(QStringLiteral("clip-0.mp4"));
        clip.groupId = QStringLiteral("camera-0");
        changing.clips.insert(sessions[0].id, {clip});
        auto createViewModel = services.createViewModel;
        services = rig.services(changing);
        services.pendingCloses = &closes;
        services.createViewModel = createViewModel;
        services.confirm = [](QWidget *, const QString &, const QString &) { return true; };
    }

    QTemporaryDir m_outside;
    StageRig rig {"en"};
    std::unique_ptr<FixedClips> resolver;
    DesktopSessionVideoServices services;
    DesktopPendingCloses closes;
    DesktopSessionVideoViewModelServices modelServices;
    FakePreferencesStore prefs;
    DesktopShellLayoutStore layoutStore {prefs};
    QList<SessionRecordingSummary> sessions;
    std::shared_ptr<SessionReviewModel> review;
};

QStringList tabsOf(QWidget &page)
{
    QStringList shown;
    // A bar that gave way to a newer one is hidden until it goes.
    for (auto *bar : page.findChildren<QWidget *>("desktop-session-mode")) {
        if (bar->isHidden())
            continue;
        for (auto *tab : bar->findChildren<QToolButton *>())
            shown << tab->objectName().mid(QStringLiteral("session-video-tab-").size()) + (tab->isChecked() ? "*" : "");
    }
    return shown;
}

TEST_F(SessionDetailStateTest, ARebuiltPageGetsTheSameSectionWithItsUnsavedSyncEdit)
{
    int rebuilds = 0;
    auto state = std::make_unique<SessionDetailPageState>(sections(), [&] { ++rebuilds; });
    state->show(sessions[0]);
    DesktopSessionVideoSection *section = state->section();
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    state->videoViewModel()->nudgeVideoLater();
    ASSERT_TRUE(state->videoViewModel()->hasUnsavedSyncOffset());

    QWidget keeper;
    for (int build = 0; build < 2; ++build) {
        auto shown = page(*state, sessions[0]);
        auto *review = shown->findChild<QScrollArea *>("desktop-session-review-scroll");
        ASSERT_NE(review, nullptr);
        // Beside the laps: in the review pane, above the lap table.
        EXPECT_TRUE(review->widget()->isAncestorOf(section));
        EXPECT_TRUE(review->widget()->isAncestorOf(shown->findChild<QWidget *>("desktop-session-lap-table")));
        state->park(&keeper);
        shown.reset();
        drainPostedEvents();
        state->show(sessions[0]);
    }
    EXPECT_EQ(state->section(), section);
    EXPECT_EQ(section->parentWidget(), &keeper);
    EXPECT_TRUE(state->videoViewModel()->hasUnsavedSyncOffset());
    finish(state);
}

TEST_F(SessionDetailStateTest, TheReviewReadsTheShownSectionsVideoAndLetsGoOfItBeforeItGoes)
{
    auto state = std::make_unique<SessionDetailPageState>(sections(), [] {});
    auto reviewed = std::make_shared<SessionReviewModel>(std::nullopt, false, sessions[0]);
    std::unique_ptr<SessionVideoReviewInput> input;
    std::vector<DesktopSessionVideoViewModel *> told;
    state->setVideoModelObserver([&](DesktopSessionVideoViewModel *model) {
        told.push_back(model);
        std::unique_ptr<SessionVideoReviewInput> replaced = std::move(input);
        if (model)
            input = std::make_unique<SessionVideoReviewInput>(*model);
        reviewed->attach(input.get());
    });
    EXPECT_EQ(told, std::vector<DesktopSessionVideoViewModel *>{nullptr}); // nothing shown yet
    state->show(sessions[0]);
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    ASSERT_NE(told.back(), nullptr);
    EXPECT_EQ(told.back(), state->videoViewModel());
    // The footage the section found reaches the review's rows.
    EXPECT_TRUE(waitUntil([&] { return reviewed->hasFootage(); }));

    // Another session's section replaces it: the review lets go of the old model first.
    DesktopSessionVideoViewModel *first = told.back();
    state->show(sessions[2]);
    ASSERT_GE(told.size(), 3u);
    EXPECT_NE(std::find(told.begin(), told.end(), first), told.end());
    const auto gone = std::find(told.rbegin(), told.rend(), first);
    EXPECT_EQ(*(gone.base()), nullptr); // told none right after the old model
    reviewed->attach(nullptr);
    input.reset();
    state->setVideoModelObserver({});
    reviewed->dispose();
    finish(state);
}

TEST_F(SessionDetailStateTest, AVideoChosenWhileThePageShowsAddsTheSyncTabWithoutARebuild)
{
    int rebuilds = 0;
    auto state = std::make_unique<SessionDetailPageState>(sections(), [&] { ++rebuilds; });
    state->show(sessions[0]);
    auto shown = page(*state, sessions[0]);
    ASSERT_FALSE(loaded(*state));
    const int before = rebuilds;
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    drainPostedEvents();
    // The same page, its video where it was, now offers sync.
    EXPECT_EQ(tabsOf(*shown), (QStringList {"view*", "sync", "manage"}));
    EXPECT_TRUE(shown->isAncestorOf(state->section()));
    EXPECT_EQ(rebuilds, before);
    QWidget keeper;
    state->park(&keeper);
    shown.reset();
    finish(state);
}

TEST_F(SessionDetailStateTest, SyncIsOfferedWithASelectedVideoAndCarriesToTheNextSessionOnceItHasOne)
{
    int rebuilds = 0;
    std::vector<SessionVideoWorkspaceTab> reported;
    auto state = std::make_unique<SessionDetailPageState>(
        sections(), [&] { ++rebuilds; }, [&](SessionVideoWorkspaceTab mode) { reported.push_back(mode); });
    state->show(sessions[0]);
    // Loading: footage is linked, but no video is selected yet.
    EXPECT_EQ(state->modes(), (std::vector {SessionVideoWorkspaceTab::view, SessionVideoWorkspaceTab::manage}));
    state->chooseMode(SessionVideoWorkspaceTab::sync);
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::view);
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    EXPECT_GE(rebuilds, 1);
    {
        auto shown = page(*state, sessions[0]);
        EXPECT_EQ(tabsOf(*shown), (QStringList {"view*", "sync", "manage"}));
        shown->findChild<QToolButton *>("session-video-tab-sync")->click();
    }
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::sync);

    // The next session opens in view and switches to sync by itself once its video is selected.
    QWidget keeper;
    state->park(&keeper);
    state->show(sessions[1]);
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::view);
    EXPECT_EQ(state->pendingSyncKey(), sessions[1].storageKey());
    ASSERT_TRUE(waitUntil([&] { return state->mode() == SessionVideoWorkspaceTab::sync; }));
    EXPECT_FALSE(state->pendingSyncKey());
    {
        // The sync mode shows the section alone and the sync inspector beside it.
        auto shown = page(*state, sessions[1]);
        EXPECT_EQ(tabsOf(*shown), (QStringList {"view", "sync*", "manage"}));
        auto *pane = shown->findChild<QScrollArea *>("desktop-session-mode-pane");
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(pane->widget()->isAncestorOf(state->section()));
        EXPECT_EQ(shown->findChild<QWidget *>("desktop-session-lap-table"), nullptr);
        EXPECT_NE(shown->findChild<QWidget *>("desktop-session-video-inspector"), nullptr);
        // Escape goes back to view and is handled; in view it is not.
        DesktopWorkspaceController workspace(std::make_shared<DesktopBoolValue>(false));
        DesktopSessionVideoSectionController *controller = state->controller();
        SessionDetailPage *raw = shown.release();
        DesktopWorkspaceScope scope(workspace, raw);
        scope.setAttribute(Qt::WA_DontShowOnScreen);
        scope.show();
        EXPECT_TRUE(workspace.goUp());
        EXPECT_EQ(controller->workspaceTab().value(), SessionVideoWorkspaceTab::view);
        EXPECT_FALSE(workspace.goUp());
        controller->selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
        state->park(&keeper);
    }

    // Without a video to align the session stays in view; a mode chosen meanwhile cancels the switch.
    state->show(sessions[2]);
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::view);
    EXPECT_EQ(state->pendingSyncKey(), sessions[2].storageKey());
    state->chooseMode(SessionVideoWorkspaceTab::manage);
    EXPECT_FALSE(state->pendingSyncKey());

    // Back to the first session: its controller is the one it had, on the mode just left.
    DesktopSessionVideoSectionController *first = &state->controllerFor(sessions[0].storageKey());
    state->show(sessions[0]);
    EXPECT_EQ(state->controller(), first);
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::manage);
    EXPECT_EQ(reported.front(), SessionVideoWorkspaceTab::view);
    EXPECT_EQ(reported.back(), SessionVideoWorkspaceTab::manage);
    finish(state);
}

// With a video linked every mode tab is a stop of its own for the keyboard, after the laps;
// Enter on one takes its mode and clicking the shown one keeps it checked.
TEST_F(SessionDetailStateTest, TabReachesEveryModeAndEnterTakesIt)
{
    auto state = std::make_unique<SessionDetailPageState>(sections(), [] {});
    state->show(sessions[0]);
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    drainPostedEvents();
    {
        QWidget window;
        SessionDetailPage *shown = page(*state, sessions[0]).release();
        shown->setParent(&window);
        window.resize(1280, 800);
        shown->resize(window.size());
        DesktopEnterActivation enter;
        window.show();
        QApplication::setActiveWindow(&window);
        drainPostedEvents();
        ASSERT_EQ(tabsOf(*shown), (QStringList {"view*", "sync", "manage"}));
        const auto key = [](int code) {
            QWidget *target = QApplication::focusWidget();
            ASSERT_NE(target, nullptr);
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
            QApplication::sendEvent(target, &release);
            drainPostedEvents();
        };
        auto *view = shown->findChild<QToolButton *>("session-video-tab-view");
        view->click();
        EXPECT_TRUE(view->isChecked());
        view->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "session-video-tab-sync");
        key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "session-video-tab-manage");
        key(Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "session-video-tab-sync");
        key(Qt::Key_Tab);
        key(Qt::Key_Return);
        EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::manage);
        QWidget keeper;
        state->park(&keeper);
    }
    finish(state);
}

TEST_F(SessionDetailStateTest, AnotherModeIsTakenInPlaceWithTheVideoWhereItPlays)
{
    int rebuilds = 0;
    auto state = std::make_unique<SessionDetailPageState>(sections(), [&] { ++rebuilds; });
    state->show(sessions[0]);
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    drainPostedEvents();
    state->chooseMode(SessionVideoWorkspaceTab::sync);
    auto shown = page(*state, sessions[0]);
    shown->resize(1280, 800);
    shown->show();
    drainPostedEvents();
    QPointer<QWidget> pane = shown->findChild<QScrollArea *>("desktop-session-mode-pane");
    ASSERT_NE(pane, nullptr);
    const int before = rebuilds;
    QList<QPointer<QWidget>> held;
    for (QWidget *w : shown->findChildren<QWidget *>())
        held << w;

    // Sync to manage: the same page and pane; only the stage, the mode bar and the inspectors
    // are made anew.
    state->chooseMode(SessionVideoWorkspaceTab::manage);
    drainPostedEvents();
    EXPECT_EQ(rebuilds, before);
    EXPECT_EQ(tabsOf(*shown), (QStringList {"view", "sync", "manage*"}));
    EXPECT_EQ(shown->findChild<QScrollArea *>("desktop-session-mode-pane"), pane.data());
    EXPECT_TRUE(pane->isAncestorOf(state->section()));
    QSet<QWidget *> known;
    for (const QPointer<QWidget> &w : held) {
        if (w)
            known.insert(w.data());
    }
    const QStringList renewed{"desktop-session-stage", "desktop-session-mode-holder", "desktop-session-inspector-holder",
        "desktop-session-stacked-inspector-holder"};
    int made = 0;
    for (QWidget *w : shown->findChildren<QWidget *>()) {
        if (known.contains(w))
            continue;
        ++made;
        // A popup (the section's menus) is a window of its own: its parents tell where it belongs.
        bool within = false;
        for (const QString &name : renewed) {
            QWidget *part = shown->findChild<QWidget *>(name);
            for (QWidget *up = w; part && up && !within; up = up->parentWidget())
                within = up == part;
        }
        EXPECT_TRUE(within) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    EXPECT_GT(made, 0);

    // Back to view and into sync again: the same page takes the review's layout and gives it
    // up, the lap table waiting hidden in between, and the section stays where it plays.
    state->chooseMode(SessionVideoWorkspaceTab::view);
    drainPostedEvents();
    EXPECT_EQ(rebuilds, before);
    EXPECT_EQ(tabsOf(*shown), (QStringList {"view*", "sync", "manage"}));
    EXPECT_EQ(shown->findChild<QScrollArea *>("desktop-session-review-scroll"), pane.data());
    EXPECT_TRUE(pane->isAncestorOf(state->section()));
    QPointer<QWidget> laps = shown->findChild<QWidget *>("desktop-session-lap-table");
    ASSERT_NE(laps, nullptr);
    EXPECT_TRUE(laps->isVisibleTo(shown.get()));
    state->chooseMode(SessionVideoWorkspaceTab::sync);
    drainPostedEvents();
    EXPECT_EQ(rebuilds, before);
    EXPECT_EQ(shown->findChild<QScrollArea *>("desktop-session-mode-pane"), pane.data());
    ASSERT_FALSE(laps.isNull());
    EXPECT_TRUE(laps->isHidden());
    state->chooseMode(SessionVideoWorkspaceTab::view);
    drainPostedEvents();
    EXPECT_EQ(rebuilds, before);
    EXPECT_EQ(shown->findChild<QWidget *>("desktop-session-lap-table"), laps.data());
    EXPECT_TRUE(laps->isVisibleTo(shown.get()));
    QWidget keeper;
    state->park(&keeper);
    shown.reset();
    finish(state);
}

// A clip store that cannot be read.
class UnreadableClips final : public SessionVideoClipResolver {
public:
    QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary) override
    {
        throw std::runtime_error("clip store unreadable");
        co_return {};
    }
};

// Stands in for a session's video section: records where the page moves the video.
class SeekRecorder final : public DesktopSessionVideoSectionHost {
public:
    DesktopSessionVideoViewModel *viewModel() const override { return nullptr; }
    QStringList cameraTileClipGroupIds() const override { return {}; }
    QCoro::Task<> deleteClipGroup(QString) override { co_return; }
    QCoro::Task<> seekTelemetry(qint64 telemetryMs, bool pause) override
    {
        seeks.emplace_back(telemetryMs, pause);
        co_return;
    }
    std::vector<std::pair<qint64, bool>> seeks;
};

TEST(SessionDetailPageStateLaps, ASelectedLapMovesTheVideoToItsStartAndIsKeptForAReturn)
{
    SessionRecordingSummary first;
    first.id = QStringLiteral("first");
    first.laps = {SessionLapSummary{1, 0, 60000, 60000, SessionLapType::timed, false, std::nullopt},
        SessionLapSummary{2, 60000, 119000, 59000, SessionLapType::timed, true, std::nullopt}};
    SessionRecordingSummary second = first;
    second.id = QStringLiteral("second");
    SessionDetailPageState state({}, {});
    SeekRecorder video;
    state.show(first);
    state.controller()->attach(&video);
    auto review = std::make_shared<SessionReviewModel>(std::nullopt, false, first);
    review->selectLap(first.laps[0]);
    state.followLapSelection(review);
    // The selection the review starts with does not seek; a new one seeks, keeping the play state.
    EXPECT_TRUE(video.seeks.empty());
    review->selectLap(first.laps[1]);
    drainPostedEvents();
    EXPECT_EQ(video.seeks, (std::vector<std::pair<qint64, bool>>{{60000, false}}));
    review->selectLap(first.laps[1]);
    EXPECT_EQ(video.seeks.size(), 1u);
    // Re-timed laps change the selected lap's key: the review falls back to the best lap and
    // keeps it for a return, but the video stays where the driver left it.
    SessionRecordingSummary retimed = first;
    retimed.laps[1].startedAtMs = 60500;
    retimed.laps[1].durationMs = 58500;
    ASSERT_TRUE(review->renewSession(retimed, std::nullopt, false));
    drainPostedEvents();
    EXPECT_EQ(review->selectedLapKey(), QStringLiteral("2-60500"));
    EXPECT_EQ(video.seeks.size(), 1u);
    // The driver's next choice seeks again.
    review->selectLap(retimed.laps[0]);
    drainPostedEvents();
    EXPECT_EQ(video.seeks, (std::vector<std::pair<qint64, bool>>{{60000, false}, {0, false}}));

    state.show(second);
    auto other = std::make_shared<SessionReviewModel>(std::nullopt, false, second);
    state.followLapSelection(other);
    EXPECT_EQ(state.selectedLapOf(first.storageKey()), QStringLiteral("1-0"));
    EXPECT_EQ(state.selectedLapOf(second.storageKey()), other->selectedLapKey());
    state.controllerFor(first.storageKey()).detach(&video);
    review->dispose();
    other->dispose();
}

TEST_F(SessionDetailStateTest, FootageAskedForFromALapOpensAddMediaOnceTheSectionIsThere)
{
    struct Case {
        bool withState;
        bool busy;
        int asked;
        QStringList messages;
    };
    QWidget keeper;
    for (const Case &c : {Case{true, false, 1, {}}, Case{true, true, 0, {"Looking for footage…"}}, Case{false, false, 0, {}}}) {
        auto state = std::make_unique<SessionDetailPageState>(sections(), [] {});
        state->show(sessions[0]);
        int asked = 0;
        QStringList messages;
        auto shown = page(*state, sessions[0], [&](SessionDetailPage::Inputs &in) {
            if (!c.withState)
                in.state = nullptr;
            in.addMedia = [&](QWidget *) { ++asked; };
            in.addMediaBusy = c.busy;
            in.showMessage = [&](const QString &text) { messages << text; };
            in.requestAddMedia = true;
        });
        // Asked after the page's first frame, not while it is built.
        EXPECT_EQ(asked, 0);
        drainPostedEvents();
        EXPECT_EQ(asked, c.asked) << c.withState << c.busy;
        EXPECT_EQ(messages, c.messages);
        drainPostedEvents();
        EXPECT_EQ(asked, c.asked);
        state->park(&keeper);
        shown.reset();
        finish(state);
    }
}

TEST_F(SessionDetailStateTest, FootageAbsenceIsWhatTheSectionResolvedNotTheStoredList)
{
    int rebuilds = 0;
    auto state = std::make_unique<SessionDetailPageState>(sections(), [&] { ++rebuilds; });
    QWidget keeper;
    struct Case {
        int session;
        std::optional<QList<SessionVideoSegment>> stored;
        bool absent;
    };
    // The third session has no clip; the stored list of the others may say none too.
    for (const Case &c : {Case{2, std::nullopt, true}, Case{0, QList<SessionVideoSegment>{}, false}}) {
        state->show(sessions[c.session]);
        ASSERT_TRUE(waitUntil([&] { return state->section()->footageResolved(); }));
        drainPostedEvents();
        EXPECT_EQ(state->footageAbsent(), c.absent);
        auto shown = page(*state, sessions[c.session], [&](SessionDetailPage::Inputs &in) { in.footage = c.stored; });
        EXPECT_EQ(shown->findChild<QWidget *>("desktop-session-video-absent") != nullptr, c.absent) << c.session;
        EXPECT_EQ(state->section()->isVisibleTo(shown.get()), !c.absent);
        state->park(&keeper);
    }
    // Footage that could not be read is not known to be absent: the section shows its error.
    UnreadableClips unreadable;
    services = rig.services(unreadable);
    services.pendingCloses = &closes;
    state->show(sessions[1]);
    ASSERT_TRUE(waitUntil([&] { return state->section()->footageResolved(); }));
    EXPECT_TRUE(state->section()->footageLoadFailed());
    EXPECT_FALSE(state->footageAbsent());
    {
        auto shown = page(*state, sessions[1]);
        EXPECT_EQ(shown->findChild<QWidget *>("desktop-session-video-absent"), nullptr);
        state->park(&keeper);
    }
    finish(state);
}


// Clips the driver removes (or adds, or locates) on the video page reach the page's own footage
// list: the state tells once for the first resolution (the list may have been read before the
// clips were linked) and once for each change after it, with the session's key.
TEST_F(SessionDetailStateTest, ClipsChangedOnTheVideoPageAskThePageToReadItsFootageAgain)
{
    ChangingClips changing;
    readClipsThrough(changing);
    auto state = std::make_unique<SessionDetailPageState>(sections(), [] {});
    QStringList told;
    state->setFootageListener([&](const QString &key) { told << key; });
    state->show(sessions[0]);
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    drainPostedEvents();
    EXPECT_EQ(told, QStringList {sessions[0].storageKey()});
    // Shown again with the same clips: nothing new to read.
    state->show(sessions[0]);
    drainPostedEvents();
    EXPECT_EQ(told.size(), 1);

    changing.clips.remove(sessions[0].id);
    runTask(state->section()->deleteClipGroup(QStringLiteral("camera-0")));
    ASSERT_TRUE(waitUntil([&] { return told.size() == 2; }));
    drainPostedEvents();
    EXPECT_EQ(told, QStringList(2, sessions[0].storageKey()));
    EXPECT_TRUE(state->footageAbsent());
    finish(state);
}

// The host's footage actions stand in review only while the section does not show: footage the
// section plays has its locate and copy in the section's own linked-footage box.
TEST_F(SessionDetailStateTest, TheHostsFootageActionsShowOnlyWhileTheSectionDoesNot)
{
    ChangingClips changing;
    readClipsThrough(changing);
    auto state = std::make_unique<SessionDetailPageState>(sections(), [] {});
    state->show(sessions[0]);
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    drainPostedEvents();
    QPointer<QWidget> actions = new QWidget;
    actions->setObjectName(QStringLiteral("footage-actions"));
    auto shown = page(*state, sessions[0], [&](SessionDetailPage::Inputs &in) { in.footageArea = actions; });
    shown->resize(1280, 800);
    shown->show();
    drainPostedEvents();
    ASSERT_TRUE(state->section()->isVisibleTo(shown.get()));
    EXPECT_FALSE(actions->isVisibleTo(shown.get()));

    // Back from another mode the review still leaves them to the section.
    state->chooseMode(SessionVideoWorkspaceTab::manage);
    drainPostedEvents();
    state->chooseMode(SessionVideoWorkspaceTab::view);
    drainPostedEvents();
    ASSERT_FALSE(actions.isNull());
    EXPECT_FALSE(actions->isVisibleTo(shown.get()));

    // Every clip removed on the video page: the section gives way, and the actions show.
    changing.clips.remove(sessions[0].id);
    runTask(state->section()->deleteClipGroup(QStringLiteral("camera-0")));
    ASSERT_TRUE(waitUntil([&] { return state->footageAbsent(); }));
    drainPostedEvents();
    EXPECT_FALSE(state->section()->isVisibleTo(shown.get()));
    ASSERT_FALSE(actions.isNull());
    EXPECT_TRUE(actions->isVisibleTo(shown.get()));
    QWidget keeper;
    state->park(&keeper);
    shown.reset();
    finish(state);
}

} // namespace
} // namespace quintrel::testing
