/*
 * Exercises VideoLayoutsViewModel: loading, creating, duplicating, renaming, deleting and choosing
 * default layouts, and what reaches storage each time. The first fixture puts the model over an
 * in-memory repository; a test seeds `repository.stored`, loads, runs an action through runTask,
 * then compares the result code with the stored library, the save count or the log. The second
 * fixture inherits all that and adds another model over the preferences-backed store, reading the
 * saved text back after a drain. Both take time from the logging scope, so ids built from the
 * clock can be predicted.
 */
#include "quintrel_core/features/video_overlay/presentation/video_layouts_view_model.h"

#include "quintrel_core/features/video_overlay/data/local_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel::layouts_model_test {
namespace {

using testing::runTask;

constexpr auto kLandscape = VideoOverlayLayoutOrientation::landscape;
constexpr auto kPortrait = VideoOverlayLayoutOrientation::portrait;

// A repository in memory whose loads and saves can be made to fail.
class ScriptedLayoutRepository final : public VideoLayoutLibraryRepository {
public:
    QCoro::Task<SessionVideoLayoutLibrary> loadLibrary() override
    {
        // Thrown inside a coroutine, so the exception is kept in the task and comes out where the
        // task is awaited, not at the call.
        if (failLoads)
            throw std::runtime_error("load refused");
        co_return SessionVideoLayoutLibrary(stored); // a bare member would be moved out
    }
    QCoro::Task<void> saveLibrary(SessionVideoLayoutLibrary library) override
    {
        // Counted before the failure check, so refused attempts count too and `saves == 0` means
        // the model never tried to write.
        ++saves;
        if (failSaves)
            throw std::runtime_error("save refused");
        // Stored before it is published, so a listener that reads `stored` sees the library it was
        // just handed. A refused save reaches neither step.
        stored = library;
        changes.publish(library);
        co_return;
    }
    // The stream saveLibrary publishes on. Tests also publish on it directly, to imitate a library
    // that arrives without a save by the model.
    BroadcastStream<SessionVideoLayoutLibrary> &watchLibrary() override { return changes; }

    // Tests seed this field directly. That publishes nothing, so the model sees the change at its
    // next load.
    SessionVideoLayoutLibrary stored = SessionVideoLayoutLibrary::empty();
    bool failLoads = false;
    bool failSaves = false;
    int saves = 0;
    BroadcastStream<SessionVideoLayoutLibrary> changes;
};

class FixedCatalog final : public BuiltInVideoOverlayLayoutCatalogSource {
public:
    QList<BuiltInVideoOverlayLayout> load() const override { return layouts; }
    QList<BuiltInVideoOverlayLayout> layouts;
};

// The name is derived from the id: "layout-1" becomes "Named layout-1". The rename test relies on
// that exact text.
SessionVideoLayoutDocument ownLayout(const QString &id, VideoOverlayLayoutOrientation orientation = kLandscape)
{
    SessionVideoLayoutDocument document(id);
    document.name = QStringLiteral("Named ") + id;
    document.orientation = orientation;
    return document;
}

// Orientation goes on both the catalogue entry and its document, so the two agree. The tests
// address the result as "builtin:" plus the slug.
BuiltInVideoOverlayLayout builtIn(const QString &slug, VideoOverlayLayoutOrientation orientation)
{
    BuiltInVideoOverlayLayout layout;
    layout.slug = slug;
    layout.orientation = orientation;
    layout.layout = ownLayout(BuiltInVideoOverlayLayout::idFor(slug), orientation);
    return layout;
}

class VideoLayoutsViewModelTest : public ::testing::Test {
protected:
    VideoLayoutsViewModelTest()
    {
        // One built-in per orientation, so each orientation has a match and a mismatch. This body
        // runs after `model` is constructed, so the model can get these entries only by reading
        // the catalogue later, in load().
        catalog.layouts = {builtIn(QStringLiteral("clean"), kLandscape), builtIn(QStringLiteral("tall"), kPortrait)};
    }

    // Seed the repository before calling this; what is written to `stored` afterwards is not
    // loaded.
    VideoLayoutsViewModel &loaded()
    {
        runTask(model.load());
        return model;
    }
    // Ids run from layout-1 to layout-<count>. Appending straight to `stored` leaves `saves` at 0,
    // which several tests check.
    void storePresets(int count)
    {
        for (int i = 0; i < count; ++i)
            repository.stored.presets.append(ownLayout(QStringLiteral("layout-%1").arg(i + 1)));
    }
    // Compares the whole message, so these tests pin the exact wording of the log lines.
    bool logged(const QString &message)
    {
        for (const DiagnosticLogEntry &entry : scope.entries()) {
            if (entry.message == message)
                return true;
        }
        return false;
    }

    testing::LoggingTestScope scope;
    ScriptedLayoutRepository repository;
    FixedCatalog catalog;
    DefaultVideoOverlayLayouts defaults;
    // Declared last because it is built from the members above: members are constructed in
    // declaration order and destroyed in reverse, so the model goes first.
    VideoLayoutsViewModel model {repository, catalog, defaults, scope.time};
};

// The catalogue already holds two entries here, so the empty list before the load comes from the
// model and not from missing data.
TEST_F(VideoLayoutsViewModelTest, IsLoadingWithoutBuiltInsUntilTheLoadCompletes)
{
    EXPECT_TRUE(model.isLoading());
    EXPECT_TRUE(model.builtIns().isEmpty());
    repository.stored.presets = {ownLayout(QStringLiteral("layout-1"))};
    runTask(model.load());
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.builtIns().size(), 2);
    EXPECT_EQ(model.library().presets.size(), 1);
}

TEST_F(VideoLayoutsViewModelTest, CreateAppendsALandscapeCopyOfTheCanonicalDefault)
{
    // With one preset already stored, appending is visible: the new one must be at index 1.
    storePresets(1);
    loaded();
    EXPECT_EQ(runTask(model.createPreset(QStringLiteral("Track day"))), VideoLayoutsActionResult::done);
    ASSERT_EQ(repository.stored.presets.size(), 2);
    // A reference into the repository's own list. It holds as long as no later save replaces that
    // list, so add further actions after the last use of it.
    const SessionVideoLayoutDocument &created = repository.stored.presets[1];
    // The id is "layout-" and the clock's microseconds, read here a second time; the check needs
    // the scope's clock to stand still in between.
    EXPECT_EQ(created.id, QStringLiteral("layout-") + QString::number(scope.time.nowUtcUs()));
    EXPECT_EQ(created.name, QStringLiteral("Track day"));
    EXPECT_EQ(created.orientation, kLandscape);
    EXPECT_EQ(created.widgets, defaults.defaultFor(kLandscape).widgets);
    EXPECT_EQ(repository.stored.updatedAtUs, scope.time.nowUtcUs());
    EXPECT_TRUE(logged(QStringLiteral("Preset created: source=default new=") + created.id
        + QStringLiteral(" orientation=landscape")));
}

TEST_F(VideoLayoutsViewModelTest, DuplicateFindsItsSourceOrAnswersNotFound)
{
    storePresets(1);
    loaded();
    // `createdOrientation` is compared only for rows that expect `done`; in the notFound rows it
    // is a filler.
    struct Case {
        std::optional<QString> source;
        std::optional<VideoOverlayLayoutOrientation> orientation;
        VideoLayoutsActionResult result;
        VideoOverlayLayoutOrientation createdOrientation;
    };
    // An empty orientation means the copy takes the source's: builtin:tall gives a portrait copy
    // with nothing passed.
    const Case cases[] = {
        {QStringLiteral("builtin:clean"), std::nullopt, VideoLayoutsActionResult::done, kLandscape},
        {QStringLiteral("builtin:tall"), std::nullopt, VideoLayoutsActionResult::done, kPortrait},
        // The orientation given wins over the source's.
        {QStringLiteral("layout-1"), kPortrait, VideoLayoutsActionResult::done, kPortrait},
        {QStringLiteral("builtin:missing"), std::nullopt, VideoLayoutsActionResult::notFound, kLandscape},
        {QStringLiteral("layout-999"), std::nullopt, VideoLayoutsActionResult::notFound, kLandscape},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source->toStdString());
        // Read again for each row because the rows share one library, which grows from 1 to 4
        // presets over the three successful copies.
        const auto before = repository.stored.presets.size();
        EXPECT_EQ(runTask(model.duplicatePreset(c.source, QStringLiteral("Copy"), c.orientation)), c.result);
        if (c.result == VideoLayoutsActionResult::done) {
            ASSERT_EQ(repository.stored.presets.size(), before + 1);
            EXPECT_EQ(repository.stored.presets.last().orientation, c.createdOrientation);
        } else {
            EXPECT_EQ(repository.stored.presets.size(), before);
        }
    }
}

TEST_F(VideoLayoutsViewModelTest, TwentyOwnLayoutsStopCreationButNotTheOtherActions)
{
    // Exactly at the limit: 20 presets refuse another, while 19 accept one.
    storePresets(20);
    loaded();
    EXPECT_FALSE(model.canAddPreset());
    EXPECT_EQ(runTask(model.createPreset(QStringLiteral("One more"))), VideoLayoutsActionResult::limitReached);
    // The source exists, so the refusal is due to the limit and not to a failed lookup.
    EXPECT_EQ(runTask(model.duplicatePreset(QStringLiteral("layout-1"), QStringLiteral("x"))),
        VideoLayoutsActionResult::limitReached);
    // Both refusals happen before the repository is asked to save.
    EXPECT_EQ(repository.saves, 0);
    EXPECT_EQ(runTask(model.renamePreset(QStringLiteral("layout-2"), QStringLiteral("Renamed"))), VideoLayoutsActionResult::done);
    EXPECT_EQ(runTask(model.selectDefault(kLandscape, QStringLiteral("layout-2"))), VideoLayoutsActionResult::done);
    // Takes the count from 20 to 19, which is what lets the next create through and brings it back
    // to 20.
    EXPECT_EQ(runTask(model.deletePreset(QStringLiteral("layout-3"))), VideoLayoutsActionResult::done);
    EXPECT_EQ(runTask(model.createPreset(QStringLiteral("Fits again"))), VideoLayoutsActionResult::done);
    EXPECT_EQ(repository.stored.presets.size(), 20);
}

TEST_F(VideoLayoutsViewModelTest, RenameTrimsAndIgnoresBlankOrUnchangedNames)
{
    storePresets(2);
    loaded();
    // Trims to nothing, which counts as done without a change rather than as an error.
    EXPECT_EQ(runTask(model.renamePreset(QStringLiteral("layout-1"), QStringLiteral("   "))), VideoLayoutsActionResult::done);
    // Trims to "Named layout-1", the name ownLayout already gave it, so there is nothing to write.
    EXPECT_EQ(runTask(model.renamePreset(QStringLiteral("layout-1"), QStringLiteral(" Named layout-1 "))),
        VideoLayoutsActionResult::done);
    // The result code is `done` either way; only the save count shows that both calls were
    // skipped.
    EXPECT_EQ(repository.saves, 0);
    EXPECT_EQ(runTask(model.renamePreset(QStringLiteral("layout-9"), QStringLiteral("x"))), VideoLayoutsActionResult::notFound);
    EXPECT_EQ(runTask(model.renamePreset(QStringLiteral("layout-1"), QStringLiteral("  Wet  "))), VideoLayoutsActionResult::done);
    EXPECT_EQ(repository.stored.presets[0].name, QStringLiteral("Wet"));
    EXPECT_EQ(repository.stored.presets[0].id, QStringLiteral("layout-1")); // kept its place
}

TEST_F(VideoLayoutsViewModelTest, TheEffectiveDefaultFallsBackToTheCanonicalOne)
{
    // One own layout per orientation, so that layout-2 exists and still cannot serve as a
    // landscape default.
    repository.stored.presets = {ownLayout(QStringLiteral("layout-1")), ownLayout(QStringLiteral("layout-2"), kPortrait)};
    // `expected` is empty where the model should report no chosen layout, which leaves the
    // canonical default in effect.
    struct Case {
        const char *what;
        std::optional<QString> landscapeId;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"own layout", QStringLiteral("layout-1"), QStringLiteral("layout-1")},
        {"built-in", QStringLiteral("builtin:clean"), QStringLiteral("builtin:clean")},
        {"deleted layout", QStringLiteral("layout-7"), std::nullopt},
        {"built-in missing from the catalogue", QStringLiteral("builtin:gone"), std::nullopt},
        {"own layout of the other orientation", QStringLiteral("layout-2"), std::nullopt},
        {"built-in of the other orientation", QStringLiteral("builtin:tall"), std::nullopt},
        {"none", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written past selectDefault, which answers notFound for unknown ids and for the wrong
        // orientation. Stale ids like these can therefore only be set up in the stored library.
        repository.stored.landscapeLayoutId = c.landscapeId;
        runTask(model.load());
        // The stale id stays in the library; it is disregarded when the default is asked for.
        EXPECT_EQ(model.defaultLayoutIdFor(kLandscape), c.expected);
    }
}

TEST_F(VideoLayoutsViewModelTest, SelectingAndClearingDefaults)
{
    storePresets(1);
    // Gives the clearing step below something to clear.
    repository.stored.portraitLayoutId = QStringLiteral("builtin:tall");
    loaded();
    // builtin:tall exists but is portrait; for landscape it gets the same answer as layout-5,
    // which does not exist.
    EXPECT_EQ(runTask(model.selectDefault(kLandscape, QStringLiteral("builtin:tall"))), VideoLayoutsActionResult::notFound);
    EXPECT_EQ(runTask(model.selectDefault(kLandscape, QStringLiteral("layout-5"))), VideoLayoutsActionResult::notFound);
    EXPECT_EQ(repository.saves, 0);

    // No id means going back to the canonical default: the stored field becomes empty and the log
    // says `layout=default`.
    EXPECT_EQ(runTask(model.selectDefault(kPortrait, std::nullopt)), VideoLayoutsActionResult::done);
    EXPECT_FALSE(repository.stored.portraitLayoutId);
    EXPECT_TRUE(logged(QStringLiteral("Default layout changed: orientation=portrait layout=default")));

    EXPECT_EQ(runTask(model.selectDefault(kLandscape, QStringLiteral("layout-1"))), VideoLayoutsActionResult::done);
    EXPECT_EQ(model.defaultLayoutIdFor(kLandscape), QStringLiteral("layout-1"));
    EXPECT_EQ(runTask(model.deletePreset(QStringLiteral("layout-1"))), VideoLayoutsActionResult::done);
    // This check proves that the deletion cleared the id. defaultLayoutIdFor alone would not,
    // since it also answers nothing for an id whose layout is gone.
    EXPECT_FALSE(repository.stored.landscapeLayoutId);
    EXPECT_EQ(model.defaultLayoutIdFor(kLandscape), std::nullopt);
    // The flags describe the state before the deletion: layout-1 was the landscape default, and
    // the portrait one had been cleared earlier.
    EXPECT_TRUE(logged(QStringLiteral("Preset deleted: layout-1 (wasLandscapeDefault=true wasPortraitDefault=false)")));
}

// Creating after a failed load would save a library of only the new layout over the stored ones.
TEST_F(VideoLayoutsViewModelTest, AFailedLoadRefusesWritesUntilALibraryArrives)
{
    storePresets(3);
    repository.failLoads = true;
    // The error reaches the caller, yet the model also stops loading and remembers the failure, so
    // both must hold after the throw.
    EXPECT_THROW(runTask(model.load()), std::runtime_error);
    EXPECT_FALSE(model.isLoading());
    EXPECT_TRUE(model.loadFailed());
    EXPECT_EQ(runTask(model.createPreset(QStringLiteral("New"))), VideoLayoutsActionResult::notLoaded);
    EXPECT_EQ(runTask(model.selectDefault(kPortrait, std::nullopt)), VideoLayoutsActionResult::notLoaded);
    // layout-1 is in the repository, but the model never received it; the answer is notLoaded, not
    // notFound.
    EXPECT_EQ(runTask(model.deletePreset(QStringLiteral("layout-1"))), VideoLayoutsActionResult::notLoaded);
    EXPECT_EQ(repository.saves, 0);
    EXPECT_EQ(repository.stored.presets.size(), 3);

    // A retry that succeeds allows writing again, and so does a library the repository emits.
    repository.failLoads = false;
    runTask(model.load());
    EXPECT_FALSE(model.loadFailed());
    EXPECT_EQ(runTask(model.createPreset(QStringLiteral("New"))), VideoLayoutsActionResult::done);
    EXPECT_EQ(repository.stored.presets.size(), 4);

    // A second model, since the first has recovered. It shares the repository, so it sees what is
    // published there.
    VideoLayoutsViewModel other {repository, catalog, defaults, scope.time};
    repository.failLoads = true;
    EXPECT_THROW(runTask(other.load()), std::runtime_error);
    // Publishes without a load or save. The failure mark must be gone as soon as this returns.
    repository.changes.publish(repository.stored);
    EXPECT_FALSE(other.loadFailed());
    EXPECT_EQ(runTask(other.renamePreset(QStringLiteral("layout-1"), QStringLiteral("Dry"))), VideoLayoutsActionResult::done);
    // Still 4 after the rename, so the model wrote back the whole emitted library and not just the
    // preset it touched.
    EXPECT_EQ(repository.stored.presets.size(), 4);
}

TEST_F(VideoLayoutsViewModelTest, AFailedSaveShowsTheStoredLibraryAgain)
{
    storePresets(2);
    loaded();
    // A copy by value, so it keeps the old content whatever the model does to its library
    // afterwards.
    const SessionVideoLayoutLibrary before = model.library();
    repository.failSaves = true;
    EXPECT_THROW(runTask(model.createPreset(QStringLiteral("Lost"))), std::runtime_error);
    // The failed create must leave no trace: the exception is passed on and the shown library
    // equals the one from before.
    EXPECT_EQ(model.library(), before);
    EXPECT_THROW(runTask(model.renamePreset(QStringLiteral("layout-1"), QStringLiteral("Lost"))), std::runtime_error);
    EXPECT_THROW(runTask(model.deletePreset(QStringLiteral("layout-2"))), std::runtime_error);
    EXPECT_THROW(runTask(model.selectDefault(kLandscape, QStringLiteral("layout-2"))), std::runtime_error);
    EXPECT_EQ(model.library(), before);
    // The success line must not appear for a save that failed. layout-2 never became a default, so
    // both flags would be false.
    EXPECT_FALSE(logged(QStringLiteral("Preset deleted: layout-2 (wasLandscapeDefault=false wasPortraitDefault=false)")));

    // A later stored library replaces the one put back.
    repository.failSaves = false;
    EXPECT_EQ(runTask(model.renamePreset(QStringLiteral("layout-1"), QStringLiteral("Kept"))), VideoLayoutsActionResult::done);
    EXPECT_EQ(model.library().presets[0].name, QStringLiteral("Kept"));
}

TEST_F(VideoLayoutsViewModelTest, NewIdsStayUniqueWhenTheClockRepeats)
{
    const qint64 now = scope.time.nowUtcUs();
    // A preset synced in from another computer already holds this microsecond.
    repository.stored.presets = {ownLayout(QStringLiteral("layout-%1").arg(now))};
    loaded();
    // The clock stands at `now` and that id is taken, so A gets now + 1. For B both are taken,
    // which leads to now + 2.
    runTask(model.createPreset(QStringLiteral("A")));
    runTask(model.createPreset(QStringLiteral("B")));
    ASSERT_EQ(repository.stored.presets.size(), 3);
    EXPECT_EQ(repository.stored.presets[1].id, QStringLiteral("layout-%1").arg(now + 1));
    EXPECT_EQ(repository.stored.presets[2].id, QStringLiteral("layout-%1").arg(now + 2));

    runTask(model.deletePreset(QStringLiteral("layout-%1").arg(now + 1)));
    // From 3 to 2: the id named exactly one preset.
    EXPECT_EQ(repository.stored.presets.size(), 2);
}

TEST_F(VideoLayoutsViewModelTest, DisposedModelNoLongerFollowsTheRepository)
{
    loaded();
    int notified = 0;
    Subscription listening = model.addListener([&] { ++notified; });
    // Comes before the publish, so the count also covers a notification sent by dispose itself.
    model.dispose();
    SessionVideoLayoutLibrary emitted = SessionVideoLayoutLibrary::empty();
    emitted.presets = {ownLayout(QStringLiteral("layout-1"))};
    repository.changes.publish(emitted);
    EXPECT_EQ(notified, 0);
    // The emitted library holds one preset, so an empty list means it was not taken over, not
    // merely that listeners were left untold.
    EXPECT_TRUE(model.library().presets.isEmpty());
}

// The library through the preferences store the program uses.
class VideoLayoutsViewModelStoreTest : public VideoLayoutsViewModelTest {
protected:
    // Writes the text under the store's key without going through the store, so a test can plant
    // content the encoder would not produce.
    void storeText(const QString &text) { preferences.setString(QString::fromLatin1(PreferencesVideoLayoutStore::kLibraryKey), text); }
    // Reads the preferences rather than the model, so it shows what was persisted. Empty in three
    // cases: no text, text that is not JSON, and JSON the decoder turns down.
    std::optional<SessionVideoLayoutLibrary> storedLibrary()
    {
        const auto text = preferences.getString(QString::fromLatin1(PreferencesVideoLayoutStore::kLibraryKey));
        const auto json = text ? tryParseJson(text->toUtf8()) : std::nullopt;
        return json ? decodeVideoLayoutLibrary(*json) : std::nullopt;
    }
    // Flushes the scope's clock. Tests call it between an action and storedLibrary().
    void drain() { scope.time.flush(); }

    FakePreferencesStore preferences;
    PreferencesVideoLayoutStore store {preferences};
    LocalVideoLayoutRepository local {store};
    // Each of these four is built from the one before it, so their order matters. The inherited
    // `model` still exists over the scripted repository; tests here must use `storeModel`.
    VideoLayoutsViewModel storeModel {local, catalog, defaults, scope.time};
};

TEST_F(VideoLayoutsViewModelStoreTest, ATextThatIsNotJsonReadsAsAnEmptyLibrary)
{
    storeText(QStringLiteral("{not json"));
    runTask(storeModel.load());
    // Unlike a repository that throws, unreadable text is not a failed load, so writing stays
    // allowed and the create below replaces that text.
    EXPECT_FALSE(storeModel.loadFailed());
    EXPECT_EQ(runTask(storeModel.createPreset(QStringLiteral("First"))), VideoLayoutsActionResult::done);
    drain();
    ASSERT_TRUE(storedLibrary());
    EXPECT_EQ(storedLibrary()->presets.size(), 1);
}

TEST_F(VideoLayoutsViewModelStoreTest, TwentyFiveSyncedPresetsAreKeptAndOnlyCreationStops)
{
    SessionVideoLayoutLibrary synced = SessionVideoLayoutLibrary::empty();
    // Five over the limit. Loading must not cut the list to 20.
    for (int i = 0; i < 25; ++i)
        synced.presets.append(ownLayout(QStringLiteral("layout-%1").arg(i + 1)));
    store.save(synced);
    runTask(storeModel.load());
    EXPECT_EQ(storeModel.library().presets.size(), 25);
    EXPECT_EQ(runTask(storeModel.createPreset(QStringLiteral("x"))), VideoLayoutsActionResult::limitReached);
    // Works above the limit and leaves 24, still too many to create another.
    EXPECT_EQ(runTask(storeModel.deletePreset(QStringLiteral("layout-25"))), VideoLayoutsActionResult::done);
    drain();
    EXPECT_EQ(storedLibrary()->presets.size(), 24);
    EXPECT_EQ(storeModel.library().presets.size(), 24);
}

TEST_F(VideoLayoutsViewModelStoreTest, APresetKeptRawIsWrittenBackUnchanged)
{
    SessionVideoLayoutLibrary library = SessionVideoLayoutLibrary::empty();
    library.presets = {ownLayout(QStringLiteral("layout-1"))};
    Json libraryJson = encodeVideoLayoutLibrary(library);
    const Json raw = {{"schemaVersion", 7}, {"id", "layout-future"}, {"widgets", "later"}};
    // Added to the encoded JSON and not to the library object, so the entry has to pass through
    // decoding like text already stored. It is expected in `preservedPresetEntries`, not in
    // `presets`.
    libraryJson["presets"].push_back(raw);
    storeText(QString::fromUtf8(toJsonBytes(libraryJson)));

    runTask(storeModel.load());
    // Renaming a different preset forces the whole library to be written, and the raw entry with
    // it.
    EXPECT_EQ(runTask(storeModel.renamePreset(QStringLiteral("layout-1"), QStringLiteral("Renamed"))),
        VideoLayoutsActionResult::done);
    drain();
    const auto stored = storedLibrary();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->presets[0].name, QStringLiteral("Renamed"));
    ASSERT_EQ(stored->preservedPresetEntries.size(), 1);
    // Compares the complete JSON value, so a dropped or altered field fails the test.
    EXPECT_EQ(stored->preservedPresetEntries[0], raw);
}

TEST_F(VideoLayoutsViewModelStoreTest, ARefusedWriteLeavesTheStoredLibraryShown)
{
    store.save([&] {
        SessionVideoLayoutLibrary library = SessionVideoLayoutLibrary::empty();
        library.presets = {ownLayout(QStringLiteral("layout-1"))};
        return library;
    }());
    runTask(storeModel.load());
    // Switched on only after seeding and loading, which need the preferences to accept the first
    // write.
    preferences.setRefuseWrites(true);
    // The store's own error type has to come through the repository and the model to the caller.
    EXPECT_THROW(runTask(storeModel.createPreset(QStringLiteral("Never stored"))), VideoLayoutStoreError);
    EXPECT_EQ(storeModel.library().presets.size(), 1);
}

} // namespace
} // namespace quintrel::layouts_model_test
