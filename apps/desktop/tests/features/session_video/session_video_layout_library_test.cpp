/*
 * Checks that an open session video model keeps up with a layout library that changes underneath
 * it. A fake library supplies the model's three layout services: listing choices, resolving the
 * session's layout and announcing changes. Tests edit the library through change(), which notifies
 * the model, and then compare the model's choices and current layout with what is expected. A read
 * can also be held open, so that a user's choice overtakes a reload. The last test follows the
 * same changes into the dropdown.
 */
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/session_video_layout_choices.h"
#include "apps/desktop/features/video_overlay/desktop_video_layout_dropdown.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel::testing {
namespace {

// The contents equal the built-in default, so tests tell layouts apart by id and name alone.
SessionVideoLayoutDocument ownLayout(const QString &id, const QString &name)
{
    SessionVideoLayoutDocument document = DefaultVideoOverlayLayouts::builtInDefault();
    document.id = id;
    document.name = name;
    return document;
}

// The layout library as the session video model reads it: the default (built-in unless one of
// the own layouts is chosen) first, then the own layouts. Changes reach the watchers at once.
class FakeLayoutLibrary {
public:
    QList<SessionVideoLayoutDocument> own;
    // Id of the own layout that serves as the default. When it is empty or matches no own layout,
    // the built-in one is used.
    std::optional<QString> defaultId;
    // While set, reading the session's layout waits for it.
    std::optional<SharedFuture<>> held;
    // Counts calls that resolve the session's layout, including those still waiting on held.
    // Listing the choices is not counted.
    int reads = 0;

    // The edit is complete before the change is published, because watchers read the library again
    // from within the notification and would otherwise see the old state.
    void change(const std::function<void(FakeLayoutLibrary &)> &edit)
    {
        edit(*this);
        m_changes.publish(0);
    }

    SessionVideoLayoutDocument effectiveDefault() const
    {
        for (const SessionVideoLayoutDocument &layout : own) {
            if (defaultId == layout.id)
                return layout;
        }
        return DefaultVideoOverlayLayouts::builtInDefault();
    }

    // The callbacks keep a pointer to this library, so it must outlive every model it serves. The
    // fixture ensures this by holding the library as a member while the models are local to the
    // tests.
    void serve(DesktopSessionVideoViewModelServices &services)
    {
        services.loadLayoutChoices = [this]() -> QCoro::Task<QList<SessionVideoLayoutPtr>> {
            QList<SessionVideoLayoutPtr> choices {std::make_shared<const SessionVideoLayoutDocument>(effectiveDefault())};
            for (const SessionVideoLayoutDocument &layout : own) {
                // The default already stands first and is skipped here, so it is not listed twice.
                // With layout-2 as default and own layouts 1 and 2, the result is layout-2,
                // layout-1.
                if (layout.id != choices.front()->id)
                    choices.append(std::make_shared<const SessionVideoLayoutDocument>(layout));
            }
            co_return choices;
        };
        services.resolveLayout = [this](SessionRecordingSummary, SessionVideoComposition composition)
            -> QCoro::Task<SessionVideoLayoutPtr> {
            ++reads;
            if (held) {
                // The future is copied into the coroutine before waiting, because a test clears
                // held while this read is still suspended.
                const SharedFuture<> wait = *held;
                co_await wait;
            }
            // The composition was passed by value when the read began, so a read that waited still
            // answers for the choice of that moment. The library itself is looked at only after
            // the wait.
            for (const SessionVideoLayoutDocument &layout : own) {
                if (composition.layoutId() == layout.id)
                    co_return std::make_shared<const SessionVideoLayoutDocument>(layout);
            }
            co_return std::make_shared<const SessionVideoLayoutDocument>(effectiveDefault());
        };
        services.watchLayouts = [this](std::function<void()> changed) {
            return m_changes.subscribe([changed = std::move(changed)](int) { changed(); });
        };
    }

private:
    BroadcastStream<int> m_changes;
};

class SessionVideoLayoutLibraryTest : public SessionVideoStoresTest {
protected:
    // Returns a model that has finished loading. The tests dispose of it themselves before it goes
    // out of scope.
    std::unique_ptr<DesktopSessionVideoViewModel> open()
    {
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        library.serve(services);
        auto model = std::make_unique<DesktopSessionVideoViewModel>(std::move(services), session);
        runTask(model->load());
        return model;
    }

    static QStringList choiceIds(const DesktopSessionVideoViewModel &model)
    {
        QStringList ids;
        for (const SessionVideoLayoutPtr &layout : model.layoutChoices())
            ids.append(layout->id);
        return ids;
    }

    FakeLayoutLibrary library;
};

// Each case opens a session, optionally makes a choice, changes the library once and checks the
// outcome. A session without its own choice follows the default, while one with a choice keeps it.
TEST_F(SessionVideoLayoutLibraryTest, AnOpenSessionFollowsTheLibrarysChanges)
{
    struct Case {
        const char *name;
        std::optional<QString> chosen; // the session's own choice, made before the change
        std::function<void(FakeLayoutLibrary &)> change;
        QStringList choices;
        QString layout;
        QString layoutName;
    };
    const Case cases[] = {
        {"a new layout is offered at once", std::nullopt,
            [](FakeLayoutLibrary &l) { l.own.append(ownLayout("layout-2", "Rain")); }, {"default", "layout-1", "layout-2"},
            "default", "Default"},
        {"a new default is taken by a session that follows the default", std::nullopt,
            [](FakeLayoutLibrary &l) { l.defaultId = QStringLiteral("layout-1"); }, {"layout-1"}, "layout-1", "Kart day"},
        {"a session's own choice outlives a new default", QStringLiteral("layout-1"),
            [](FakeLayoutLibrary &l) {
                // Here the new default and the session's choice differ: the list should lead with
                // layout-2 while the session stays on layout-1.
                l.own.append(ownLayout("layout-2", "Rain"));
                l.defaultId = QStringLiteral("layout-2");
            },
            {"layout-2", "layout-1"}, "layout-1", "Kart day"},
        {"an edit of the layout in use is shown", std::nullopt,
            [](FakeLayoutLibrary &l) {
                // The layout becomes the default and is renamed in one change, so the model must
                // take the new contents as well as the new id.
                l.defaultId = QStringLiteral("layout-1");
                l.own[0].name = QStringLiteral("Kart night");
            },
            {"layout-1"}, "layout-1", "Kart night"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The library and the stores are shared by all the cases, so both are reset; otherwise a
        // choice saved by an earlier case would still apply to the next model.
        library.own = {ownLayout("layout-1", "Kart day")};
        library.defaultId.reset();
        runTask(compositions.save(session, SessionVideoComposition {}));
        auto model = open();
        if (c.chosen) {
            const auto found = std::find_if(library.own.cbegin(), library.own.cend(),
                [&](const SessionVideoLayoutDocument &layout) { return layout.id == *c.chosen; });
            ASSERT_TRUE(runTask(model->chooseLayout(*found)));
        }
        int notified = 0;
        // Listening starts after the optional choice, so the count covers only notifications
        // caused by the library change.
        const Subscription listening = model->addListener([&] { ++notified; });

        library.change(c.change);

        // No events are processed in between, so the change must have reached the model by the
        // time change() returns.
        EXPECT_EQ(choiceIds(*model), c.choices);
        ASSERT_TRUE(model->layout());
        EXPECT_EQ(model->layout()->id, c.layout);
        EXPECT_EQ(model->layout()->name, c.layoutName);
        EXPECT_GT(notified, 0);
        model->dispose();
    }
}

TEST_F(SessionVideoLayoutLibraryTest, AChoiceMadeWhileTheLibraryIsReadAgainWinsAndADisposedModelStopsListening)
{
    library.own = {ownLayout("layout-1", "Kart day"), ownLayout("layout-2", "Rain")};
    auto model = open();

    // The reload after a new default waits; the user picks another layout meanwhile.
    SharedPromise<> release;
    // The sequence is deliberate. The change starts a reload that stops at held, and clearing held
    // then lets any read started by chooseLayout() finish at once. Only after the choice is made
    // is the older reload released.
    library.held = release.future();
    library.change([](FakeLayoutLibrary &l) { l.defaultId = QStringLiteral("layout-1"); });
    library.held.reset();
    ASSERT_TRUE(runTask(model->chooseLayout(library.own[1])));
    release.setValue();
    QCoreApplication::processEvents();
    ASSERT_TRUE(model->layout());
    // The delayed read began without a session choice and so resolves to the new default,
    // layout-1. That late answer must not replace the layout-2 picked meanwhile.
    EXPECT_EQ(model->layout()->id, QStringLiteral("layout-2"));
    EXPECT_EQ(choiceIds(*model), (QStringList {"layout-1", "layout-2"}));

    model->dispose();
    // A disposed model should not read again, so the count must stay put and the choices must
    // remain without layout-3.
    const int reads = library.reads;
    library.change([](FakeLayoutLibrary &l) { l.own.append(ownLayout("layout-3", "Night")); });
    EXPECT_EQ(library.reads, reads);
    EXPECT_EQ(choiceIds(*model), (QStringList {"layout-1", "layout-2"}));
}

TEST_F(SessionVideoLayoutLibraryTest, TheDropdownListsALayoutCreatedWhileThePageIsOpenAndTheNewDefaultByName)
{
    const AppLocalizationsEn en;
    library.own = {ownLayout("layout-1", "Kart day")};
    auto model = open();
    SessionVideoModelLayoutChoices choices(*model);
    // The dropdown reads its entries through the adapter around the model, so both must exist
    // before it does.
    DesktopVideoLayoutDropdown dropdown(choices, en, QStringLiteral("desktop-session-layout-picker"));
    // As the embedding pages do: every change of the model is read again.
    const Subscription refreshing = model->addListener([&] { dropdown.refresh(); });
    const auto texts = [&] {
        QStringList out;
        for (int i = 0; i < dropdown.count(); ++i)
            out.append(dropdown.itemText(i));
        return out;
    };
    EXPECT_EQ(texts(), (QStringList {"Default", "Kart day"}));
    EXPECT_EQ(dropdown.currentText(), QStringLiteral("Default"));

    library.change([](FakeLayoutLibrary &l) { l.own.append(ownLayout("layout-2", "Rain")); });
    EXPECT_EQ(texts(), (QStringList {"Default", "Kart day", "Rain"}));

    library.change([](FakeLayoutLibrary &l) { l.defaultId = QStringLiteral("layout-2"); });
    // The built-in entry disappears once an own layout is the default. The new default moves to
    // the front under its own name, and Kart day follows.
    EXPECT_EQ(texts(), (QStringList {"Rain", "Kart day"}));
    // The session made no choice of its own, so the selection moves along with the default.
    EXPECT_EQ(dropdown.currentText(), QStringLiteral("Rain"));
    EXPECT_TRUE(dropdown.isEnabled());
    model->dispose();
}

} // namespace
} // namespace quintrel::testing
