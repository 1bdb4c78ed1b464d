/*
 * Checks the media import defaults below and beside the cloud sync, with no backend involved. The
 * value type is tested for its JSON form, the local state for what it records in the preferences,
 * and the local repository for what it publishes. The merge rule for pushes is tested as a plain
 * function with a table of cases. The settings model runs over a scripted repository whose saves
 * can be made to fail. Time and preferences are fakes, so stamps and refused writes can be set up
 * exactly.
 */
#include "quintrel_core/features/media_import/data/local_media_import_defaults_repository.h"
#include "quintrel_core/features/media_import/data/media_import_defaults_local_state.h"
#include "quintrel_core/features/media_import/data/syncing_media_import_defaults_repository.h"
#include "quintrel_core/features/media_import/domain/media_import_defaults.h"
#include "quintrel_core/features/media_import/presentation/media_import_defaults_settings_model.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/sync/sync_mutation_log.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QSet>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

QString key(const char *name) { return QString::fromLatin1(name); }

TEST(MediaImportDefaults, JsonFormTextAndCopies)
{
    const MediaImportDefaults defaults;
    // Compares the exact bytes, so the names, their order and the defaults are all fixed. Only
    // clipSoundAutoBalance is on by default, which is why the tests switch it off to get a change.
    EXPECT_EQ(toJsonBytes(encodeMediaImportDefaults(defaults)),
        R"({"clipSoundBlend":false,"clipSoundRumbleCutLeft":false,"clipSoundRumbleCutRight":false,"clipSoundAutoBalance":true,"recordingRumbleCut":false})");
    const MediaImportDefaults changed
        = defaults.copyWith({.clipSoundRumbleCutRight = true, .clipSoundAutoBalance = false});
    // The pair after rumbleCut is left, then right.
    EXPECT_EQ(changed.toString(),
        QStringLiteral(
            "MediaImportDefaults(blend: false, rumbleCut: false/true, autoBalance: false, recordingRumbleCut: false)"));
    EXPECT_EQ(decodeMediaImportDefaults(encodeMediaImportDefaults(changed)), changed);
    EXPECT_NE(qHash(changed), qHash(defaults));
    // Three entries with one repeated leave two, which needs qHash and equality to agree.
    EXPECT_EQ(QSet<MediaImportDefaults>({changed, defaults, changed}).size(), 2);

    struct Case {
        const char *json;
        MediaImportDefaults expected;
    };
    // Decoding never fails as a whole. A field that is missing, null or not a boolean falls back
    // to its own default, so "true" as text and the number 1 are both ignored, while valid fields
    // beside them are kept.
    const Case cases[] = {
        {R"({})", MediaImportDefaults {}},
        {R"([true])", MediaImportDefaults {}},
        {R"({"clipSoundBlend":"true","clipSoundAutoBalance":1})", MediaImportDefaults {}},
        {R"({"clipSoundBlend":true,"recordingRumbleCut":true,"extra":5})",
            MediaImportDefaults {}.copyWith({.clipSoundBlend = true, .recordingRumbleCut = true})},
        {R"({"clipSoundAutoBalance":false,"clipSoundRumbleCutLeft":null})",
            MediaImportDefaults {}.copyWith({.clipSoundAutoBalance = false})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeMediaImportDefaults(parseJson(std::string_view(c.json))), c.expected) << c.json;
}

// m_local comes last because it is built from the store and the time declared above it.
class MediaImportLocalStateTest : public ::testing::Test {
protected:
    testing::LoggingTestScope m_scope;
    FakePreferencesStore m_store;
    MediaImportDefaultsLocalState m_local {m_store, m_scope.time};
};

TEST_F(MediaImportLocalStateTest, UnreadableStoredValuesReadAsTheDefaultsAndStayUntilTheNextSave)
{
    // An array, broken JSON, an empty text and a bare JSON string: none of them is an object with
    // fields.
    const char *stored[] = {"[true]", "not json", "", R"("text")"};
    for (const char *text : stored) {
        m_store.setString(key(MediaImportDefaultsLocalState::kValueKey), QString::fromUtf8(text));
        EXPECT_EQ(m_local.readValue(), MediaImportDefaults {}) << text;
        // Reading must not repair or delete the stored text, so it is compared again after the
        // read.
        EXPECT_EQ(m_store.getString(key(MediaImportDefaultsLocalState::kValueKey)), QString::fromUtf8(text));
    }
    m_store.setString(key(MediaImportDefaultsLocalState::kValueKey), QStringLiteral(R"({"clipSoundBlend":"yes"})"));
    EXPECT_EQ(m_local.readValue(), MediaImportDefaults {});
    // Writing the same value the unreadable text stands for changes no field.
    EXPECT_TRUE(m_local.recordSave(MediaImportDefaults {}).isEmpty());
    EXPECT_EQ(m_local.readValue(), MediaImportDefaults {});
    EXPECT_EQ(m_store.getString(key(MediaImportDefaultsLocalState::kValueKey)),
        QString::fromUtf8(toJsonBytes(encodeMediaImportDefaults({}))));
}

TEST_F(MediaImportLocalStateTest, SavesRecordChangedFieldsStampsAndRevisions)
{
    const qint64 start = m_scope.time.nowUtcMs();
    // Nothing is stored yet, and an empty store reads as the defaults. Saving them is therefore no
    // edit: the revision stays 0 and there is no stamp.
    EXPECT_TRUE(m_local.recordSave(MediaImportDefaults {}).isEmpty());
    EXPECT_EQ(m_local.storedLocalRevision(), 0);
    EXPECT_EQ(m_local.storedLocalUpdatedAtMs(), std::nullopt);

    EXPECT_EQ(m_local.recordSave(MediaImportDefaults {}.copyWith({.clipSoundAutoBalance = false})),
        QStringList {"clipSoundAutoBalance"});
    EXPECT_EQ(m_local.mutationLog().fields, QStringList {"clipSoundAutoBalance"});
    EXPECT_EQ(m_local.storedLocalRevision(), 1);
    EXPECT_EQ(m_local.storedLocalUpdatedAtMs(), start);

    // The clock was set back: the stamp still moves forward.
    m_scope.time.jumpWallClock(-60'000);
    const auto next = MediaImportDefaults {}.copyWith(
        {.clipSoundBlend = true, .clipSoundRumbleCutLeft = true, .clipSoundAutoBalance = false});
    // recordSave() returns only what this save changed. clipSoundAutoBalance was already off and
    // is missing here, but the log below still lists it from the first save.
    EXPECT_EQ(m_local.recordSave(next), (QStringList {"clipSoundBlend", "clipSoundRumbleCutLeft"}));
    EXPECT_EQ(m_local.mutationLog().fields,
        (QStringList {"clipSoundAutoBalance", "clipSoundBlend", "clipSoundRumbleCutLeft"}));
    // One step for the save, not one for each changed field.
    EXPECT_EQ(m_local.storedLocalRevision(), 2);
    EXPECT_EQ(m_local.storedLocalUpdatedAtMs(), start + 1);

    // A save equal to the stored value touches neither stamp nor revision.
    EXPECT_TRUE(m_local.recordSave(next).isEmpty());
    EXPECT_EQ(m_local.storedLocalRevision(), 2);
    EXPECT_EQ(m_local.storedLocalUpdatedAtMs(), start + 1);
}

// The edit may only be logged once the value is stored. Otherwise a later push would send a field
// whose new value was never kept.
TEST_F(MediaImportLocalStateTest, ARefusedWriteFailsTheSaveAndRecordsNoEdit)
{
    m_store.setRefuseWrites(true);
    EXPECT_THROW(m_local.recordSave(MediaImportDefaults {}.copyWith({.recordingRumbleCut = true})),
        MediaImportDefaultsStoreError);
    m_store.setRefuseWrites(false);
    // Value, log and revision are all as before the attempt, so nothing was recorded halfway.
    EXPECT_EQ(m_local.readValue(), MediaImportDefaults {});
    EXPECT_TRUE(m_local.mutationLog().isEmpty());
    EXPECT_EQ(m_local.storedLocalRevision(), 0);
}

TEST_F(MediaImportLocalStateTest, TheLocalRepositoryPublishesOnlyRealChanges)
{
    LocalMediaImportDefaultsRepository repository(m_store, m_scope.time);
    std::vector<MediaImportDefaults> published;
    auto listening
        = repository.watch().subscribe([&](const MediaImportDefaults &value) { published.push_back(value); });
    const auto blended = MediaImportDefaults {}.copyWith({.clipSoundBlend = true});
    runTask(repository.save(blended));
    // Saves the same value again; the checks below expect neither a second publication nor a
    // second log entry.
    runTask(repository.save(blended));
    EXPECT_EQ(published, std::vector {blended});
    EXPECT_EQ(repository.current(), blended);

    const auto entries = m_scope.entries();
    // Only the start of the message is compared, so text after it does not matter.
    const auto saved = std::count_if(entries.begin(), entries.end(), [](const DiagnosticLogEntry &e) {
        return e.message.startsWith(QStringLiteral("Media import defaults saved on this device only"));
    });
    EXPECT_EQ(saved, 1);
}

TEST(MediaImportDefaultsMerge, PushWritesLocalEditsOverTheAccountValues)
{
    // A whole number of milliseconds, so the offsets added in the table show directly how the
    // stamps are rounded.
    const qint64 localUs = 1'700'000'000'000'000;
    // Local and account values differ in three fields, so each merged result shows which side
    // every one of them came from.
    const auto local = MediaImportDefaults {}.copyWith({.clipSoundBlend = true, .clipSoundAutoBalance = false});
    const auto remoteValues
        = MediaImportDefaults {}.copyWith({.clipSoundAutoBalance = true, .recordingRumbleCut = true});
    // An expected nullopt means that nothing should be written. An empty edited list has two
    // outcomes: all local values if there is no document, no write if there is one.
    struct Case {
        const char *name;
        std::optional<qint64> remoteUs;
        QStringList edited;
        std::optional<CloudMediaImportDefaultsSnapshot> expected;
    };
    // A push is stamped with the local time unless the document is as new or newer; then it gets
    // the document's time cut to the millisecond, plus one. For a document at +7,300 microseconds
    // that is 7,000 + 1,000 = 8,000, and for one at +400 it is 0 + 1,000 = 1,000. In the
    // older-document row clipSoundAutoBalance stays on, although it is off locally, because it is
    // not among the edited fields.
    const Case cases[] = {
        {"no document: every local value, the local stamp", std::nullopt, {},
            CloudMediaImportDefaultsSnapshot {local, localUs}},
        {"no document with edits", std::nullopt, {"clipSoundBlend"}, CloudMediaImportDefaultsSnapshot {local, localUs}},
        {"document and no edits: nothing to write", localUs - 5'000, {}, std::nullopt},
        {"older document: edited fields local, others remote, local stamp", localUs - 5'000, {"clipSoundBlend"},
            CloudMediaImportDefaultsSnapshot {remoteValues.copyWith({.clipSoundBlend = true}), localUs}},
        {"newer document: one millisecond after it", localUs + 7'300, {"clipSoundBlend", "clipSoundAutoBalance"},
            CloudMediaImportDefaultsSnapshot {
                remoteValues.copyWith({.clipSoundBlend = true, .clipSoundAutoBalance = false}), localUs + 8'000}},
        {"same millisecond: still after it", localUs + 400, {"clipSoundAutoBalance"},
            CloudMediaImportDefaultsSnapshot {remoteValues.copyWith({.clipSoundAutoBalance = false}), localUs + 1'000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto remote
            = c.remoteUs ? std::optional(CloudMediaImportDefaultsSnapshot {remoteValues, *c.remoteUs}) : std::nullopt;
        const auto merged = SyncingMediaImportDefaultsRepository::mergeForPush(remote, c.edited, local, localUs);
        // Has to stop the test on a mismatch, as the comparisons below read the expected value
        // without checking it.
        ASSERT_EQ(merged.has_value(), c.expected.has_value());
        if (merged) {
            EXPECT_EQ(merged->defaults, c.expected->defaults) << merged->defaults.toString().toStdString();
            EXPECT_EQ(merged->updatedAtUs, c.expected->updatedAtUs);
        }
    }
}

// A repository whose saves the test completes or fails.
class ScriptedMediaImportRepository final : public MediaImportDefaultsRepository {
public:
    MediaImportDefaults current() override { return stored; }
    BroadcastStream<MediaImportDefaults> &watch() override { return changes; }
    // The attempt is noted before it can fail, and stored changes only on success. Nothing is
    // published here, so the test sends the echo of a save itself.
    QCoro::Task<void> save(MediaImportDefaults defaults) override
    {
        saves.push_back(defaults);
        if (failSaves)
            throw MediaImportDefaultsStoreError("refused");
        stored = defaults;
        co_return;
    }

    MediaImportDefaults stored;
    BroadcastStream<MediaImportDefaults> changes;
    // Holds failed attempts too.
    std::vector<MediaImportDefaults> saves;
    bool failSaves = false;
};

TEST(MediaImportDefaultsSettingsModel, ShowsChangesAtOnceAndFollowsTheRepository)
{
    testing::LoggingTestScope scope;
    ScriptedMediaImportRepository repository;
    // Set before the model is built and different from the defaults, so the first check proves
    // that the model starts from the repository's value.
    repository.stored = MediaImportDefaults {}.copyWith({.recordingRumbleCut = true});
    MediaImportDefaultsSettingsModel model(repository);
    EXPECT_EQ(model.value(), repository.stored);
    std::vector<MediaImportDefaults> shown;
    // Notes what the model shows at the moment of each notification, not merely that one came.
    auto listening = model.addListener([&] { shown.push_back(model.value()); });

    auto same = [](const MediaImportDefaults &value) { return value; };
    // An update that leaves the value unchanged must neither notify nor save.
    runTask(model.update(same));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(repository.saves.empty());

    auto autoBalanceOff
        = [](const MediaImportDefaults &value) { return value.copyWith({.clipSoundAutoBalance = false}); };
    runTask(model.update(autoBalanceOff));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].clipSoundAutoBalance);
    EXPECT_EQ(repository.stored, model.value());

    // The echo of the model's own save changes nothing; a reset replaces the value.
    repository.changes.publish(model.value());
    EXPECT_EQ(shown.size(), 1u);
    // This value differs from the one shown, so it comes from elsewhere and the model has to
    // follow it.
    repository.changes.publish(MediaImportDefaults {});
    EXPECT_EQ(model.value(), MediaImportDefaults {});
    EXPECT_EQ(shown.size(), 2u);

    // A failed save is logged and the shown value stays.
    repository.failSaves = true;
    auto blendOn = [](const MediaImportDefaults &value) { return value.copyWith({.clipSoundBlend = true}); };
    // The exception from the save stops inside the model; if it came out of update(), runTask
    // would fail the test here.
    runTask(model.update(blendOn));
    EXPECT_TRUE(model.value().clipSoundBlend);
    const auto entries = scope.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, QStringLiteral("Media import defaults could not be saved"));

    // The value published next has clipSoundBlend off while the model shows it on, so a model that
    // still listened would change. The listener count confirms that dispose() also ended the
    // subscription.
    model.dispose();
    repository.changes.publish(MediaImportDefaults {}.copyWith({.clipSoundBlend = false, .recordingRumbleCut = false}));
    EXPECT_TRUE(model.value().clipSoundBlend);
    EXPECT_EQ(repository.changes.listenerCountForTesting(), 0);
}

} // namespace
} // namespace quintrel
