/*
 * Checks where video overlay layouts come from and which one wins. Packaged asset sources fall
 * back to the built-in layout when a file is bad, the resolver falls back to the current default
 * when a selected id has no match, and the startup loader replaces defaults with remote documents
 * once an identity is there. One fallback result can have several causes, so the tests also look
 * at the log entries and events that the fixture's scope records. The cloud tests run against a
 * local backend in a temporary directory and on fake time, so asynchronous work has to be run or
 * flushed before its result is checked.
 */
#include "quintrel_core/features/video_overlay/data/asset_built_in_video_overlay_layout_catalog_source.h"
#include "quintrel_core/features/video_overlay/data/asset_default_video_overlay_layout_source.h"
#include "quintrel_core/features/video_overlay/data/remote_default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/effective_video_layout_resolver.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace quintrel {
namespace {

using testing::runTask;

constexpr auto kLandscape = VideoOverlayLayoutOrientation::landscape;
constexpr auto kPortrait = VideoOverlayLayoutOrientation::portrait;

class VideoLayoutLibraryTest : public ::testing::Test {
protected:
    // Matches the whole message text against everything recorded since the test began. A hit shows
    // that the message was logged at some point, not that the latest call logged it.
    bool logged(const QString &message)
    {
        for (const DiagnosticLogEntry &entry : m_scope.entries()) {
            if (entry.message == message)
                return true;
        }
        return false;
    }
    // Returns the parameters of the first event with this name, so a repeated event does not show
    // its later values. An event sent without parameters gives an empty object, which keeps it
    // distinct from nullopt for an event that was not sent.
    std::optional<Json> event(const char *name)
    {
        for (const auto &[event, parameters] : m_scope.backend->events) {
            if (event == QString::fromLatin1(name))
                return parameters.value_or(Json::object());
        }
        return std::nullopt;
    }
    // Assets from a map; a missing path throws as a missing packaged asset does.
    VideoOverlayAssetReader assets(std::map<QString, QByteArray> files)
    {
        // The reader owns the map through its capture, so it stays valid after the caller's map is
        // gone. Lookups are by exact path.
        return [files = std::move(files)](const QString &path) {
            const auto it = files.find(path);
            if (it == files.end())
                throw VideoOverlayAssetMissingError("missing");
            return it->second;
        };
    }
    // Builds a small readable layout with one routeMap widget. The name is derived from the id, so
    // "a" gives "Named a", and a test can tell which file a layout was read from even after its id
    // has been replaced.
    static QByteArray layoutText(const char *id, const char *orientation = "landscape")
    {
        return toJsonBytes(Json {{"schemaVersion", 1}, {"id", id}, {"name", std::string("Named ") + id},
            {"orientation", orientation}, {"widgets", {{{"type", "routeMap"}}}}});
    }

    // Collects the log entries and events that logged() and event() search, and supplies the fake
    // time handed to the cloud backend.
    testing::LoggingTestScope m_scope;
};

TEST_F(VideoLayoutLibraryTest, DefaultsStartBuiltInAndTakeWhatIsApplied)
{
    DefaultVideoOverlayLayouts defaults;
    // Nothing has been applied yet, so the portrait default is the built-in widget list under a
    // portrait orientation. Asking again must give an equal document.
    const SessionVideoLayoutDocument portrait = defaults.defaultFor(kPortrait);
    EXPECT_EQ(portrait.orientation, kPortrait);
    EXPECT_EQ(portrait.widgets, DefaultVideoOverlayLayouts::builtInDefault().widgets);
    EXPECT_EQ(defaults.defaultFor(kPortrait), portrait);
    EXPECT_EQ(DefaultVideoOverlayLayouts::builtInDefault().widgets.size(), 8);

    SessionVideoLayoutDocument other(QStringLiteral("mine"));
    other.widgets = {SessionVideoLayoutWidget(OverlayWidgetType::panel, OverlayFormulaPlacement {})};
    // The applied document keeps its widgets but not its identity: "mine" is stored under the id
    // "default" and with the orientation it was applied for.
    defaults.applyResolvedDefaultFor(kPortrait, other);
    EXPECT_EQ(defaults.defaultFor(kPortrait).id, QStringLiteral("default"));
    EXPECT_EQ(defaults.defaultFor(kPortrait).orientation, kPortrait);
    // Applying a portrait default leaves resolvedDefaultWidgets() as it was; it changes below,
    // once applyResolvedDefault() is called without an orientation.
    EXPECT_EQ(defaults.resolvedDefaultWidgets(), DefaultVideoOverlayLayouts::builtInDefault().widgets);
    defaults.applyResolvedDefault(other);
    EXPECT_EQ(defaults.resolvedDefaultWidgets(), other.widgets);
    // Equivalence does not depend on the id, since the document compared here is still called
    // "mine".
    EXPECT_TRUE(defaults.isDefaultEquivalent(other));
}

TEST_F(VideoLayoutLibraryTest, PackagedAssetsDecode)
{
    const SessionVideoLayoutDocument landscape = AssetDefaultVideoOverlayLayoutSource::landscape().load();
    EXPECT_EQ(landscape.id, QStringLiteral("default"));
    // The shipped file keeps the built-in's elements, placed clear of the frame's edges.
    const auto builtIn = DefaultVideoOverlayLayouts::builtInDefault().widgets;
    ASSERT_EQ(landscape.widgets.size(), builtIn.size());
    // Compares by index, so the order of the elements in the shipped file matters as well as their
    // type and zIndex. Placement is left out because the file is meant to differ there.
    for (qsizetype i = 0; i < builtIn.size(); ++i) {
        EXPECT_EQ(landscape.widgets[i].type, builtIn[i].type) << i;
        EXPECT_EQ(landscape.widgets[i].zIndex, builtIn[i].zIndex) << i;
    }
    // The fallback has the same eight widgets, so the checks above would also pass if the asset
    // had not been read. This message shows that the asset itself was loaded.
    EXPECT_TRUE(logged(QStringLiteral("Loaded default layout from asset: widgets=8.")));
    EXPECT_EQ(AssetDefaultVideoOverlayLayoutSource::portrait().load().orientation, kPortrait);

    const auto catalog = AssetBuiltInVideoOverlayLayoutCatalogSource().load();
    ASSERT_EQ(catalog.size(), 2);
    // Catalogue ids carry the "builtin:" prefix in front of the slug, and the layout inside the
    // entry takes the same id, so a selection can be matched against either.
    EXPECT_EQ(catalog[0].id(), QStringLiteral("builtin:minimal"));
    EXPECT_EQ(catalog[0].layout.id, QStringLiteral("builtin:minimal"));
    EXPECT_EQ(catalog[1].orientation, kPortrait);
    EXPECT_FALSE(event("builtin_layout_asset_load_failed"));
}

TEST_F(VideoLayoutLibraryTest, BadDefaultAssetsFallBackToTheBuiltInDefault)
{
    const QString path = QStringLiteral("packages/x.json");
    // Text that does not parse as JSON reports an event with the asset path, and load() still
    // returns a usable layout instead of throwing.
    const auto notJson = AssetDefaultVideoOverlayLayoutSource(path, assets({{path, "{"}})).load();
    EXPECT_EQ(notJson, DefaultVideoOverlayLayouts::builtInDefault());
    ASSERT_TRUE(event("default_layout_asset_load_failed"));
    EXPECT_EQ((*event("default_layout_asset_load_failed"))["asset_path"], "packages/x.json");

    // "[1]" parses as JSON but is no layout. It ends in the same fallback as above, and the log
    // message is what separates the two cases.
    const auto notLayout = AssetDefaultVideoOverlayLayoutSource(path, assets({{path, "[1]"}})).load();
    EXPECT_EQ(notLayout, DefaultVideoOverlayLayouts::builtInDefault());
    EXPECT_TRUE(logged(QStringLiteral("Bundled default layout asset was invalid; using built-in default.")));
}

TEST_F(VideoLayoutLibraryTest, CatalogueSkipsWhatItCannotRead)
{
    const QString manifest = QStringLiteral("m.json");
    // Adds the manifest to a by-value copy of the files, so the shared map further down stays
    // unchanged. Each call builds a new source.
    auto load = [&](const Json &root, std::map<QString, QByteArray> files = {}) {
        files[manifest] = toJsonBytes(root);
        return AssetBuiltInVideoOverlayLayoutCatalogSource(manifest, assets(std::move(files))).load();
    };
    // A root that is not an object is treated as a manifest with no entries: the load finishes and
    // logs 0/0.
    EXPECT_TRUE(load(Json::array()).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Loaded built-in layout catalog: entries=0/0.")));
    EXPECT_TRUE(load(Json {{"layouts", "none"}}).isEmpty());

    auto entry = [](const char *slug, const char *asset, const Json &orientation) {
        return Json {{"slug", slug}, {"asset", asset}, {"orientation", orientation}};
    };
    const std::map<QString, QByteArray> files {{QStringLiteral("a.json"), layoutText("a", "portrait")},
        {QStringLiteral("b.json"), layoutText("b")}, {QStringLiteral("bad.json"), "[]"}};
    // Of the eight entries, the first "a" and "f" survive. The others fail on a repeated slug, an
    // empty slug, an unknown orientation, an asset that is no layout, a missing asset, and a 7
    // where an object is expected. One bad entry must not stop those after it, which is why a good
    // one comes last.
    const auto catalog = load(
        Json {{"layouts",
            {entry("a", "a.json", "landscape"), entry("a", "b.json", "landscape"), entry("", "b.json", "landscape"),
                entry("c", "b.json", "sideways"), entry("d", "bad.json", "portrait"),
                entry("e", "gone.json", "portrait"), 7, entry("f", "b.json", "portrait")}}},
        files);
    ASSERT_EQ(catalog.size(), 2);
    EXPECT_EQ(catalog[0].orientation, kLandscape); // the manifest decides
    EXPECT_EQ(catalog[0].layout.orientation, kLandscape);
    EXPECT_EQ(catalog[0].layout.name, QStringLiteral("Named a"));
    // The file b.json says landscape while its entry says portrait, and the entry is still
    // accepted.
    EXPECT_EQ(catalog[1].id(), QStringLiteral("builtin:f"));
    EXPECT_TRUE(logged(QStringLiteral("Loaded built-in layout catalog: entries=2/8.")));
    EXPECT_TRUE(logged(QStringLiteral("Skipped malformed built-in layout manifest entry.")));
    // An asset that was read but holds no layout and an asset that could not be read send
    // different events, the first naming the slug and the second the path.
    EXPECT_EQ((*event("builtin_layout_asset_undecodable"))["slug"], "d");
    EXPECT_EQ((*event("builtin_layout_asset_load_failed"))["asset_path"], "gone.json");

    // With no manifest to read, the result is an empty catalogue and an event of its own, not an
    // exception.
    EXPECT_TRUE(AssetBuiltInVideoOverlayLayoutCatalogSource(manifest, assets({})).load().isEmpty());
    EXPECT_EQ((*event("builtin_layout_manifest_load_failed"))["manifest_path"], "m.json");
}

// Offers a single portrait layout with the id "builtin:vertical" and counts how often it is asked
// for it.
class FixedCatalogSource final : public BuiltInVideoOverlayLayoutCatalogSource {
public:
    QList<BuiltInVideoOverlayLayout> load() const override
    {
        ++loads;
        BuiltInVideoOverlayLayout vertical;
        vertical.slug = QStringLiteral("vertical");
        vertical.orientation = kPortrait;
        vertical.layout = SessionVideoLayoutDocument(vertical.id()).copyWith({.orientation = kPortrait});
        return {vertical};
    }
    // Mutable because load() is const in the interface but still has to count.
    mutable int loads = 0;
};

TEST_F(VideoLayoutLibraryTest, ResolverFallsBackToTheDefaultOnEveryMiss)
{
    FixedCatalogSource source;
    DefaultVideoOverlayLayouts defaults;
    EffectiveVideoLayoutResolver resolver(source, defaults);
    SessionVideoLayoutLibrary library;
    library.presets = {SessionVideoLayoutDocument(QStringLiteral("tall")).copyWith({.orientation = kPortrait}),
        SessionVideoLayoutDocument(QStringLiteral("wide"))};

    // Works on a copy of the library, so each call starts with no selection other than the ones
    // passed in.
    const auto resolve = [&](std::optional<QString> landscape, std::optional<QString> portrait,
                             VideoOverlayLayoutOrientation orientation) {
        SessionVideoLayoutLibrary chosen = library;
        chosen.landscapeLayoutId = std::move(landscape);
        chosen.portraitLayoutId = std::move(portrait);
        return resolver.resolve(chosen, orientation).layout.id;
    };
    EXPECT_EQ(resolve(QStringLiteral("wide"), std::nullopt, kLandscape), QStringLiteral("wide"));
    // "tall" exists but is a portrait preset, so it cannot serve as the landscape choice. The
    // built-in portrait layout is turned down for landscape in the same way two checks below.
    EXPECT_EQ(resolve(QStringLiteral("tall"), std::nullopt, kLandscape), QStringLiteral("default"));
    EXPECT_EQ(resolve(std::nullopt, QStringLiteral("builtin:vertical"), kPortrait), QStringLiteral("builtin:vertical"));
    EXPECT_EQ(resolve(QStringLiteral("builtin:vertical"), std::nullopt, kLandscape), QStringLiteral("default"));
    EXPECT_EQ(resolve(QStringLiteral("builtin:gone"), std::nullopt, kLandscape), QStringLiteral("default"));
    EXPECT_EQ(resolve(QStringLiteral("deleted"), std::nullopt, kPortrait), QStringLiteral("default"));
    EXPECT_EQ(resolver.resolve(library, kPortrait).layout.orientation, kPortrait);
    // One load for all the resolves above: the resolver reads the catalogue once and reuses it.
    EXPECT_EQ(source.loads, 1);

    // The prefix alone decides, even with no slug behind it; whether such a layout exists is left
    // to the resolver.
    EXPECT_TRUE(BuiltInVideoOverlayLayout::isBuiltInId(QStringLiteral("builtin:")));
    EXPECT_FALSE(BuiltInVideoOverlayLayout::isBuiltInId(std::nullopt));
    // An unset field in copyWith() means "keep the old value", so removing a selection needs its
    // own flag. When a value and the flag are both given, the flag wins.
    const auto cleared
        = library.copyWith({.landscapeLayoutId = QStringLiteral("wide"), .clearLandscapeLayoutId = true});
    EXPECT_EQ(cleared.landscapeLayoutId, std::nullopt);
    EXPECT_EQ(library.copyWith({.portraitLayoutId = QStringLiteral("tall")}).copyWith({}).portraitLayoutId,
        QStringLiteral("tall"));
}

TEST_F(VideoLayoutLibraryTest, RemoteOverridesApplyAfterASignedInIdentity)
{
    QTemporaryDir dir;
    auto backend = LocalCloudBackend::start(dir.filePath(QStringLiteral("cloud")), CloudBackendConfig {}, m_scope.time);
    CloudDocuments &documents = backend->backendDocuments();
    DocumentDefaultVideoOverlayLayoutSource landscape(documents);
    DocumentDefaultVideoOverlayLayoutSource portrait(
        documents, QString::fromLatin1(DocumentDefaultVideoOverlayLayoutSource::kPortraitDocument));
    EXPECT_EQ(runTask(landscape.loadOrNull()), std::nullopt);
    EXPECT_TRUE(logged(QStringLiteral("No remote default layout override; using bundled default.")));

    Json remote = Json::parse(layoutText("remote").toStdString());
    // The UTC text with milliseconds must come back below as 1767323045678000, that is 1767323045
    // seconds and 678 milliseconds counted in microseconds.
    remote["updatedAt"] = "2026-01-02T03:04:05.678Z";
    runTask(documents.set(DocumentRef::at(QStringLiteral("appConfig/videoOverlayDefaultLayout")), remote));
    // The portrait document is made unreadable while the landscape one stays good, to show that
    // the two overrides are applied independently.
    Json invalid = remote;
    invalid["widgets"] = "none";
    runTask(documents.set(DocumentRef::at(QStringLiteral("appConfig/videoOverlayDefaultLayoutPortrait")), invalid));

    DefaultVideoOverlayLayouts defaults;
    bool identity = false;
    RemoteDefaultVideoOverlayLayoutStartupLoader loader(
        [&identity](CancelToken) -> QCoro::Task<bool> { co_return identity; }, landscape, portrait, defaults);
    // The landscape override is already stored, yet without an identity it is not applied and the
    // built-in default stays. The same loader can be run again later.
    runTask(loader.load());
    EXPECT_TRUE(
        logged(QStringLiteral("Skipping remote default layout overrides because no Firebase identity is available.")));
    EXPECT_EQ(defaults.defaultFor(kLandscape), DefaultVideoOverlayLayouts::builtInDefault());

    identity = true;
    runTask(loader.load());
    const SessionVideoLayoutDocument applied = defaults.defaultFor(kLandscape);
    // The remote id "remote" is replaced by "default", while the name and the time stamp come from
    // the document.
    EXPECT_EQ(applied.id, QStringLiteral("default"));
    EXPECT_EQ(applied.name, QStringLiteral("Named remote"));
    EXPECT_EQ(applied.updatedAtUs, 1767323045678000LL);
    EXPECT_EQ(defaults.resolvedDefaultWidgets(), applied.widgets);
    EXPECT_EQ(defaults.defaultFor(kPortrait).widgets, DefaultVideoOverlayLayouts::builtInDefault().widgets);
    EXPECT_TRUE(logged(QStringLiteral("Remote default layout override was invalid; using bundled default.")));
}

TEST_F(VideoLayoutLibraryTest, ALoaderEndedBeforeAnIdentityCameEndsItsLoadQuietly)
{
    QTemporaryDir dir;
    auto backend = LocalCloudBackend::start(dir.filePath(QStringLiteral("cloud")), CloudBackendConfig {}, m_scope.time);
    DocumentDefaultVideoOverlayLayoutSource landscape(backend->backendDocuments());
    DocumentDefaultVideoOverlayLayoutSource portrait(backend->backendDocuments(),
        QString::fromLatin1(DocumentDefaultVideoOverlayLayoutSource::kPortraitDocument));
    DefaultVideoOverlayLayouts defaults;
    // An identity that never comes: only the stop ends the wait.
    auto loader = std::make_unique<RemoteDefaultVideoOverlayLayoutStartupLoader>(
        [](CancelToken stop) -> QCoro::Task<bool> {
            SharedPromise<bool> identity;
            // The callback refers to a promise in this coroutine's own frame, and the await below
            // keeps that frame alive until the promise is set.
            auto stopping = stop.onCancel([&identity] { identity.setValue(false); });
            auto waiting = identity.future();
            co_return co_await waiting;
        },
        landscape, portrait, defaults);
    auto loading = SharedFuture<>::fromTask(loader->load());
    // Lets the load run as far as its wait for the identity, so the loader is destroyed in the
    // middle of a load and not before it.
    m_scope.time.flush();
    EXPECT_FALSE(loading.isReady());

    // Destroying the loader cancels the token, and the load finishes during the reset, with no
    // further flush needed. It ends without an error.
    loader.reset();
    EXPECT_TRUE(loading.isReady());
    EXPECT_FALSE(loading.hasFailed());
    // The identity callback returned false here as well, but a stop is not reported as a missing
    // identity.
    EXPECT_FALSE(
        logged(QStringLiteral("Skipping remote default layout overrides because no Firebase identity is available.")));
    EXPECT_EQ(defaults.defaultFor(kLandscape), DefaultVideoOverlayLayouts::builtInDefault());
}

} // namespace
} // namespace quintrel
