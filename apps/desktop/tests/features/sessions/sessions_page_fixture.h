/*
 * Builds the state the sessions page tests share and the helpers that drive and inspect the page.
 * PageFixture holds the session list, fake clock, gates and recorders, and its services() hands
 * the page callbacks that read and write those members. ShownPage puts a page into a workspace
 * scope and settles it, so a test normally starts after the first load has answered. A test then
 * changes the fixture, publishes or clicks, and settles again before it checks. widgetsOf and
 * widgetsMadeSince form a pair: the first is taken before the step under test, the second compares
 * after it.
 */
#pragma once

// The sessions page over a library the test holds: its services, the page shown in a workspace
// scope, and what tells widgets kept from widgets made anew.

#include "apps/desktop/features/sessions/presentation/sessions_page.h"
#include "apps/desktop/features/sessions/presentation/session_detail_page.h"

#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"

#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/tests/features/session_video/session_video_test_playback.h"
#include "apps/desktop/tests/features/session_video/session_video_test_rig.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/tests/support/answer_gate.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "apps/desktop/theme/desktop_theme.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <utility>

namespace quintrel::sessions_page_test {

using namespace quintrel::testing;

using namespace quintrel::testing;

// The row id of the day that "early" and "late" share: date, track and layout. "club" was driven
// on another date and layout, so it falls under a day of its own.
inline const QString kPageDay = QStringLiteral("2025-3-5-T-gp");

// The callbacks from services() capture this object, so it must stay in place and outlive any page
// built from them. Declare it before the ShownPage in a test.
struct PageFixture {
    PageFixture()
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        catalog.replaceTracks(ringLayouts());
        // Tests rely on these positions and times. "early" holds the best lap of the gp layout,
        // 59000 against 61000 in "late"; the 50000 of "club" does not compete, being on another
        // layout. "late" starts after "early", so it comes first where a day lists the newest
        // first.
        sessions = {historySession("early", "T", "gp", {2025, 3, 5}, {lap(1, 60000), lap(2, 59000)}, 0),
            historySession("late", "T", "gp", {2025, 3, 5}, {lap(1, 61000)}, 90),
            historySession("club", "T", "club", {2025, 3, 1}, {lap(1, 50000)})};
        sessions[1].notes = QStringLiteral("<b>soft</b> tyres");
    }

    SessionsPage::Services services()
    {
        SessionsPage::Services s;
        // The load is counted before the gate, so a held gate still shows that a load has begun.
        // The list is copied only after the gate, so the answer holds the sessions as they are on
        // release.
        s.library = {[this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
                         ++loads;
                         co_await gate.pass();
                         co_return QList<SessionRecordingSummary>(sessions.begin(), sessions.end());
                     },
            [this]() -> QCoro::Task<bool> { co_return false; }, &changes};
        s.timers = &time;
        s.localization = &localization;
        s.layoutStore = &layoutStore;
        s.catalog = &catalog;
        s.navigator = &navigator;
        s.onPlaceChanged = [this](const QString &place) { places << place; };
        s.showMessage = [this](const QString &text) { messages << text; };
        // The session comes by value because it is used again after the suspension. An attempt
        // counts in removals even when it is refused, and a refusal throws before the erase,
        // leaving the list whole. A successful one shifts later indices in sessions.
        auto deletion = std::make_shared<DesktopSessionDeletion>([this](SessionRecordingSummary session) -> QCoro::Task<> {
            ++removals;
            co_await removeGate.pass();
            if (refuseDeletion)
                throw std::runtime_error("refused by the sync engine");
            std::erase_if(sessions, [&](const SessionRecordingSummary &s) { return s.id == session.id; });
        });
        // The captured shared pointer keeps the one deletion object alive for as long as a copy of
        // these services exists.
        s.libraryActions.deleteSession = [deletion](SessionRecordingSummary session) { return deletion->deleteSession(session); };
        s.libraryActions.saveSessionNotes = [this](SessionRecordingSummary, std::optional<QString> notes) -> QCoro::Task<> {
            savedNotes << notes.value_or(QString());
            co_return;
        };
        s.readFootage = [](SessionRecordingSummary) -> QCoro::Task<DesktopSessionFootage> {
            // The co_return below is never reached, but it makes this lambda a coroutine: the
            // exception then travels in the task and surfaces where that is awaited, not at the
            // call.
            throw std::runtime_error("clip store unreadable");
            co_return DesktopSessionFootage{};
        };
        s.confirmDelete = [this](QWidget *, SessionRecordingSummary, DesktopSessionFootage footage) -> QCoro::Task<bool> {
            askedFootage.push_back(footage);
            co_return true;
        };
        return s;
    }

    LocalizationService localization;
    FakeTime time;
    FakePreferencesStore prefs;
    DesktopShellLayoutStore layoutStore{prefs};
    RuntimeTrackCatalog catalog;
    DesktopSessionsNavigator navigator;
    BroadcastStream<std::monostate> changes;
    AnswerGate gate;
    AnswerGate removeGate;
    std::vector<SessionRecordingSummary> sessions;
    QStringList places;
    QStringList messages;
    QStringList savedNotes;
    std::vector<DesktopSessionFootage> askedFootage;
    int loads = 0;
    int removals = 0;
    bool refuseDeletion = false;
};

// The controller is declared before the scope that is built on it, so it is also destroyed after
// it. Services passed in may point at objects of the test, which must therefore be declared before
// this.
struct ShownPage {
    explicit ShownPage(PageFixture &f) : ShownPage(f, f.services()) {}
    ShownPage(PageFixture &f, SessionsPage::Services services)
        : controller(std::make_shared<DesktopBoolValue>(false))
        , page(new SessionsPage(std::move(services)))
        , scope(controller, page)
    {
        scope.resize(1280, 800);
        scope.show();
        settle(f);
    }
    void settle(PageFixture &f)
    {
        // Serving an event can start a timer and a timer can post an event, so the two are
        // alternated. Four rounds bound the work; answers from worker threads are not waited for.
        for (int i = 0; i < 4; ++i) {
            drainPostedEvents();
            f.time.flush();
        }
    }
    // The library reports a change and the page takes the records it reads again.
    void reload(PageFixture &f)
    {
        f.changes.publish({});
        f.time.advance(50);
        settle(f);
    }
    template <typename W = QWidget>
    W *find(const QString &name) const
    {
        return page->findChild<W *>(name);
    }
    QStringList actionIds() const
    {
        QStringList ids;
        for (const auto &a : controller.actions())
            ids << a.id;
        return ids;
    }
    QStringList trail() const
    {
        QStringList labels;
        for (const auto &s : controller.trail())
            labels << s.label;
        return labels;
    }

    DesktopWorkspaceController controller;
    SessionsPage *page;
    DesktopWorkspaceScope scope;
};

// The widgets under the page, held so that a widget deleted meanwhile reads as gone.
inline QList<QPointer<QWidget>> widgetsOf(QWidget *page)
{
    QList<QPointer<QWidget>> held;
    for (QWidget *w : page->findChildren<QWidget *>())
        held << w;
    return held;
}

// The widgets made since `before` was taken; each one of `before` must still stand.
inline QList<QWidget *> widgetsMadeSince(QWidget *page, const QList<QPointer<QWidget>> &before, int *gone)
{
    // Holds living widgets only. A new widget may get the address of a deleted one, and would be
    // missed if the old address were kept: with a, b and c before, b deleted and d made in its
    // place, gone is 1 and d is returned.
    QSet<QWidget *> known;
    *gone = 0;
    for (const QPointer<QWidget> &w : before) {
        // A widget that lives on but was moved out of the page counts as gone too.
        if (w.isNull() || !page->isAncestorOf(w))
            ++*gone;
        else
            known.insert(w.data());
    }
    QList<QWidget *> made;
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!known.contains(w))
            made << w;
    }
    return made;
}

// A finished footage job of the session, as the media import queue reports it.
inline void finishFootageImport(DesktopSessionImport &importer, const SessionRecordingSummary &session)
{
    // This only queues the job. The caller has to settle before the page can have taken note of
    // its end.
    importer.enqueue(DesktopImportActivityKind::session,
        [](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> { co_return DesktopImportJobResult{0, 1}; },
        nullptr, {session}, DesktopImportSource::folder);
}

} // namespace quintrel::sessions_page_test
