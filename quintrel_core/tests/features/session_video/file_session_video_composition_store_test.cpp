/*
 * Exercises the video composition of a session twice over: first the encoder and decoder as plain
 * functions on text, then the store that keeps one such file per session below a temporary root.
 * The decoding tests put JSON text in and compare the rows or fields that come out, with malformed
 * parts dropping out instead of throwing. The store tests share a fixture whose session, store and
 * expected path agree on one local key, and they drive the store's tasks through runTask. Saving
 * the empty composition removes the file, so an absent file and an empty composition read alike.
 */
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

QString fileText(const char *s) { return QString::fromUtf8(s); }

// The bytes come from a C string and end at its first null character.
SessionVideoComposition decoded(const char *json) { return decodeSessionVideoCompositionFile(QByteArray(json)); }

TEST(SessionVideoCompositionFile, WritesKeysInOrderAndLeavesEmptyListsOut)
{
    SessionVideoCompositionFields fields;
    fields.layoutId = fileText("builtin:classic");
    fields.layoutOverride = Json::parse(R"({"schemaVersion":1,"id":"mine","widgets":[]})");
    fields.backgroundClipGroupId = fileText("g1");
    // Slot 7 has a row without a group, which differs from having no row: it is written as a bare
    // widgetIndex and has to come back that way.
    fields.slotAssignments = {{4, fileText("g2")}, {7, std::nullopt}};
    fields.offClipGroupIds = {fileText("g3")};
    // The numbers are exact binary fractions, so the text comparison does not depend on rounding.
    // The height of 1 appears as 1.0 in the file because it is held as a floating-point value.
    fields.slotBoxes = {{4, {0.5, -0.25, 0.125, 1}}};
    fields.clipOrder = {fileText("g1"), fileText("g2")};
    const SessionVideoComposition full(fields);
    // Comparing the whole text makes key order, the indent of two spaces and the missing final
    // newline part of the format.
    EXPECT_EQ(QString::fromUtf8(encodeSessionVideoCompositionFile(full)), fileText(R"({
  "schemaVersion": 3,
  "layoutId": "builtin:classic",
  "layoutOverride": {
    "schemaVersion": 1,
    "id": "mine",
    "widgets": []
  },
  "backgroundClipGroupId": "g1",
  "slots": [
    {
      "widgetIndex": 4,
      "clipGroupId": "g2"
    },
    {
      "widgetIndex": 7
    }
  ],
  "offClips": [
    "g3"
  ],
  "clipOrder": [
    "g1",
    "g2"
  ],
  "slotBoxes": [
    {
      "widgetIndex": 4,
      "x": 0.5,
      "y": -0.25,
      "width": 0.125,
      "height": 1.0
    }
  ]
})"));
    EXPECT_EQ(decodeSessionVideoCompositionFile(encodeSessionVideoCompositionFile(full)), full);

    SessionVideoCompositionFields slotsOnly;
    slotsOnly.slotAssignments = {{1, fileText("g")}};
    EXPECT_EQ(sessionVideoCompositionToJson(SessionVideoComposition(slotsOnly)).dump(),
        R"({"schemaVersion":3,"slots":[{"widgetIndex":1,"clipGroupId":"g"}]})");
    // With nothing set, offClips, clipOrder and slotBoxes vanish, but slots is still written as an
    // empty array.
    EXPECT_EQ(sessionVideoCompositionToJson(SessionVideoComposition()).dump(), R"({"schemaVersion":3,"slots":[]})");
}

TEST(SessionVideoCompositionFile, ReadsSlotRowsTolerantly)
{
    struct Case {
        const char *slots;
        QList<SessionVideoSlotAssignment> rows;
    };
    // An index may be a number or text. Numbers round to the nearest integer with halves away from
    // zero, so 2.5 gives 3 and -2.5 gives -3. Text is trimmed and may be hexadecimal, so "0x1F"
    // gives 31, but "3.5" is refused. A row whose index is missing, mistyped or too large is
    // dropped, while a row with a good index and a missing or mistyped group stays as a slot
    // without a group.
    const QList<Case> cases = {
        {R"([{"widgetIndex":3,"clipGroupId":"g"}])", {{3, fileText("g")}}},
        {R"([{"widgetIndex":"3","clipGroupId":"g"}])", {{3, fileText("g")}}},
        {R"([{"widgetIndex":" -3 ","clipGroupId":"g"}])", {{-3, fileText("g")}}},
        {R"([{"widgetIndex":"0x1F","clipGroupId":"g"}])", {{31, fileText("g")}}},
        {R"([{"widgetIndex":2.6,"clipGroupId":"g"}])", {{3, fileText("g")}}},
        {R"([{"widgetIndex":2.5,"clipGroupId":"g"}])", {{3, fileText("g")}}},
        {R"([{"widgetIndex":-2.5,"clipGroupId":"g"}])", {{-3, fileText("g")}}},
        {R"([{"widgetIndex":true,"clipGroupId":"g"}])", {}},
        {R"([{"widgetIndex":"3.5","clipGroupId":"g"}])", {}},
        {R"([{"widgetIndex":"x","clipGroupId":"g"}])", {}},
        {R"([{"widgetIndex":1e300,"clipGroupId":"g"}])", {}},
        {R"([{"widgetIndex":"99999999999","clipGroupId":"g"}])", {}},
        {R"([{"clipGroupId":"g"}])", {}},
        {R"([{"widgetIndex":1}])", {{1, std::nullopt}}},
        {R"([{"widgetIndex":1,"clipGroupId":5}])", {{1, std::nullopt}}},
        {R"([7, "a", null, [1], {"widgetIndex":2,"clipGroupId":"h"}])", {{2, fileText("h")}}},
        {R"({"widgetIndex":1})", {}},
    };
    for (const Case &c : cases) {
        // The case text becomes the whole value of slots, which lets the last case pass an object
        // where an array belongs.
        const std::string json = std::string(R"({"slots":)") + c.slots + "}";
        EXPECT_EQ(decoded(json.c_str()).slotAssignments(), c.rows) << c.slots;
    }
    // A legacy off row is written back without the key.
    EXPECT_EQ(sessionVideoCompositionToJson(decoded(R"({"slots":[{"widgetIndex":"1"}]})"))["slots"].dump(),
        R"([{"widgetIndex":1}])");
}

TEST(SessionVideoCompositionFile, ReadsSlotBoxesTolerantly)
{
    struct Case {
        const char *box;
        std::optional<OverlayBoundsPlacement> read;
    };
    // Position is not limited to the range 0 to 1: an x of -0.2 and a y of 5 are kept. Width and
    // height must be above zero, and all four values must be present and finite, so "nan", "inf"
    // and "1e999", which is too large for a double, lose the box. Numbers written as text are
    // accepted here too.
    const QList<Case> cases = {
        {R"({"widgetIndex":1,"x":0.1,"y":0.2,"width":0.3,"height":0.4})", OverlayBoundsPlacement {0.1, 0.2, 0.3, 0.4}},
        {R"({"widgetIndex":1,"x":-0.2,"y":5,"width":1,"height":2})", OverlayBoundsPlacement {-0.2, 5, 1, 2}},
        {R"({"widgetIndex":"1","x":"0.5","y":" 1 ","width":"2","height":3})", OverlayBoundsPlacement {0.5, 1, 2, 3}},
        {R"({"widgetIndex":1,"x":0,"y":0,"width":0,"height":1})", std::nullopt},
        {R"({"widgetIndex":1,"x":0,"y":0,"width":1,"height":-1})", std::nullopt},
        {R"({"widgetIndex":1,"x":0,"y":0,"width":1})", std::nullopt},
        {R"({"x":0,"y":0,"width":1,"height":1})", std::nullopt},
        {R"({"widgetIndex":1,"x":"nan","y":0,"width":1,"height":1})", std::nullopt},
        {R"({"widgetIndex":1,"x":0,"y":"inf","width":1,"height":1})", std::nullopt},
        {R"({"widgetIndex":1,"x":0,"y":0,"width":"1e999","height":1})", std::nullopt},
        {R"({"widgetIndex":1,"x":null,"y":0,"width":1,"height":1})", std::nullopt},
        {R"({"widgetIndex":1,"x":false,"y":0,"width":1,"height":1})", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::string json = std::string(R"({"slotBoxes":[)") + c.box + "]}";
        // Each box is looked up under slot 1, so a row without a widgetIndex shows up as no box.
        EXPECT_EQ(decoded(json.c_str()).boxForSlot(1), c.read) << c.box;
    }
}

TEST(SessionVideoCompositionFile, ReadsOddFilesAsFarAsTheyMakeSense)
{
    struct Case {
        const char *file;
        SessionVideoCompositionFields fields;
    };
    // When the automatic flag is true, the pinned group moves into the clip order and the
    // background group stays unset.
    SessionVideoCompositionFields legacyPin;
    legacyPin.clipOrder = {fileText("g1")};
    // The stored order already names g1, so the moved pin is not added a second time and the order
    // stays g2, g1.
    SessionVideoCompositionFields legacyPinWithOrder;
    legacyPinWithOrder.clipOrder = {fileText("g2"), fileText("g1")};
    // Only the JSON boolean true moves the pin; the text "true" leaves it where it is, just as
    // false does.
    SessionVideoCompositionFields pinKept;
    pinKept.backgroundClipGroupId = fileText("g1");
    // Entries that are not text are skipped one by one, and a mistyped slots or slotBoxes does not
    // affect the lists beside it.
    SessionVideoCompositionFields lists;
    lists.offClipGroupIds = {fileText("a"), fileText("b")};
    lists.clipOrder = {fileText("c")};
    // Neither a schemaVersion of 99 nor one written as text stops the reading, and a mistyped
    // override or background group costs only itself.
    SessionVideoCompositionFields layout;
    layout.layoutId = fileText("preset-1");
    // The unknown key x has to survive, because an accepted override is kept whole and not rebuilt
    // from known keys.
    SessionVideoCompositionFields override;
    override.layoutOverride = Json::parse(R"({"schemaVersion":1,"id":"L","widgets":[{"type":"camera"}],"x":1})");
    // The first five inputs are not JSON objects at all: two have another top-level type, and the
    // others are empty, cut off or not valid UTF-8. In the last three the override is refused
    // because its version is 2, its id is empty or its widgets are not an array.
    const QList<Case> cases = {
        {"[]", {}},
        {R"("text")", {}},
        {"", {}},
        {R"({"slots":[{"widgetIndex":1)", {}},
        {"\xff\xfe{}", {}},
        {R"({"backgroundPinIsAutomatic":true,"backgroundClipGroupId":"g1"})", legacyPin},
        {R"({"backgroundPinIsAutomatic":true,"backgroundClipGroupId":"g1","clipOrder":["g2","g1"]})",
            legacyPinWithOrder},
        {R"({"backgroundPinIsAutomatic":"true","backgroundClipGroupId":"g1"})", pinKept},
        {R"({"backgroundPinIsAutomatic":false,"backgroundClipGroupId":"g1"})", pinKept},
        {R"({"offClips":["a",1,null,"b"],"clipOrder":["c",{}],"slots":"x","slotBoxes":{}})", lists},
        {R"({"schemaVersion":99,"layoutId":"preset-1","backgroundClipGroupId":7,"layoutOverride":"x"})", layout},
        {R"({"schemaVersion":"2","layoutId":"preset-1","layoutOverride":null})", layout},
        {R"({"layoutOverride":{"schemaVersion":1,"id":"L","widgets":[{"type":"camera"}],"x":1}})", override},
        {R"({"layoutOverride":{"schemaVersion":2,"id":"L","widgets":[]}})", {}},
        {R"({"layoutOverride":{"schemaVersion":1,"id":"","widgets":[]}})", {}},
        {R"({"layoutOverride":{"schemaVersion":1,"id":"L","widgets":{}}})", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decoded(c.file).fields(), c.fields) << c.file;

    // Saved again, a legacy pin leaves neither the flag nor the pinned group behind.
    EXPECT_EQ(sessionVideoCompositionToJson(SessionVideoComposition(legacyPin)).dump(),
        R"({"schemaVersion":3,"slots":[],"clipOrder":["g1"]})");
}

// Members are initialised in the order they are declared, so dir has to stay above store and path,
// which are both built from it.
struct CompositionStoreFixture : ::testing::Test {
    // An unreadable file gives the same empty result as an empty one, so compare against known
    // content and not against emptiness.
    QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeBytes(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A failed ASSERT_TRUE returns from this helper only; the calling test carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Builds an equal value on each call, so a test can save one and compare the loaded result
    // with another.
    SessionVideoComposition sample()
    {
        SessionVideoCompositionFields f;
        f.layoutId = fileText("preset-7");
        f.slotAssignments = {{2, fileText("g1")}, {4, std::nullopt}};
        f.slotBoxes = {{2, {0.1, 0.2, 0.5, 0.25}}};
        f.clipOrder = {fileText("g1"), fileText("g2")};
        return SessionVideoComposition(f);
    }

    testing::LoggingTestScope logging;
    QTemporaryDir dir;
    FileSessionVideoCompositionStore store {dir.path()};
    // The local key is replaced so that the folder name in path below can be spelled out.
    SessionRecordingSummary session = [] {
        auto s = testing::sampleSession();
        s.localKey = QStringLiteral("local-9");
        return s;
    }();
    // Written by hand and not taken from compositionPath, which lets a test check that method
    // against it.
    QString path = dir.filePath(QStringLiteral("sessions/local-9/video_composition.json"));
};

TEST_F(CompositionStoreFixture, SavesAndLoadsUnderTheLocalKey)
{
    // A session without a file loads as empty and does not throw.
    EXPECT_TRUE(runTask(store.load(session)).isEmpty());
    runTask(store.save(session, sample()));
    EXPECT_EQ(store.compositionPath(session.storageKey()), path);
    EXPECT_EQ(fileBytes(path), encodeSessionVideoCompositionFile(sample()));
    EXPECT_EQ(runTask(store.load(session)), sample());

    // Saving the empty composition removes the file and a sibling an older version left.
    writeBytes(path + ".tmp", "{");
    runTask(store.save(session, SessionVideoComposition()));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
    EXPECT_TRUE(runTask(store.load(session)).isEmpty());
    runTask(store.save(session, SessionVideoComposition())); // nothing there: still fine
    // The listing covers files only, so the session folder itself may remain.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList());
}

TEST_F(CompositionStoreFixture, OddFilesLoadAsTheEmptyComposition)
{
    const QList<QByteArray> files = {"", "[1,2]", "{\"slots\":[{\"widgetIndex\":", "\x00\x01garbage", "null"};
    for (const QByteArray &bytes : files) {
        writeBytes(path, bytes);
        EXPECT_TRUE(runTask(store.load(session)).isEmpty()) << bytes.toStdString();
    }
    // A folder where the file should be reads as nothing, too.
    QFile::remove(path);
    QDir().mkpath(path);
    EXPECT_TRUE(runTask(store.load(session)).isEmpty());
}

TEST_F(CompositionStoreFixture, HostileKeysNeverNameAPathOutsideTheSessions)
{
    // Load and save both have to refuse the key, since either one would otherwise build a path
    // from it.
    for (const char *key : {"", ".", "..", "../outside", "a/b", "a\\b", "/abs"}) {
        auto hostile = session;
        hostile.localKey = fileText(key);
        EXPECT_THROW(runTask(store.load(hostile)), SessionPathError) << key;
        EXPECT_THROW(runTask(store.save(hostile, sample())), SessionPathError) << key;
    }
    // fileText would stop at the null character, so this key is put together from a QChar.
    auto nul = session;
    nul.localKey = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    EXPECT_THROW(runTask(store.save(nul, sample())), SessionPathError);
    // An empty root shows that the refusal comes before any folder is made, even the one for
    // sessions.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(CompositionStoreFixture, RefusesWritesAfterTheSessionsVideoWasDeleted)
{
    runTask(store.save(session, sample()));
    const QByteArray before = fileBytes(path);
    // Only the tokens are invalidated and nothing is deleted, so the file stays in place and can
    // show whether a refused save changed it.
    store.gate().invalidateMutationTokens(session.storageKey());
    // Saving the empty composition would remove the file, so it counts as a write and is refused
    // like the other save.
    EXPECT_THROW(runTask(store.save(session, SessionVideoComposition())), SessionVideoDeletionPendingError);
    EXPECT_THROW(
        runTask(store.save(session, sample().copyWith({.clearLayoutId = true}))), SessionVideoDeletionPendingError);
    EXPECT_EQ(fileBytes(path), before);
    int warnings = 0;
    for (const DiagnosticLogEntry &entry : logging.entries()) {
        if (entry.scope == u"session_video_composition_store"
            && entry.message == u"Video composition write rejected while deletion is pending or stale.") {
            ++warnings;
            EXPECT_EQ(entry.level, DiagnosticLogLevel::warning);
            EXPECT_FALSE(entry.fields);
        }
    }
    // One warning for each of the two refused saves.
    EXPECT_EQ(warnings, 2);
    // Other sessions are not affected, and loads go on.
    auto other = session;
    other.localKey = QStringLiteral("local-10");
    runTask(store.save(other, sample()));
    EXPECT_EQ(runTask(store.load(session)), sample());
}

TEST_F(CompositionStoreFixture, FailedWritesThrowAndTouchNothingElse)
{
    // Where the session folder should be there is a file: the folder cannot be made.
    const QString folder = QFileInfo(path).absolutePath();
    writeBytes(folder, "not a folder");
    EXPECT_THROW(runTask(store.save(session, sample())), FileWriteError);
    EXPECT_EQ(fileBytes(folder), "not a folder");
    QFile::remove(folder);

    // Where the file should be there is a folder: the rename fails and the folder stays whole.
    QDir().mkpath(path + "/keep");
    EXPECT_THROW(runTask(store.save(session, sample())), FileWriteError);
    EXPECT_TRUE(QDir(path + "/keep").exists());
    // The folder standing in the file's place is the only entry, so the failed rename left no
    // visible temporary file beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"video_composition.json"});
}

TEST_F(CompositionStoreFixture, LoadsAndSavesRunInCallOrder)
{
    // All four operations are started before the first is awaited. The first load must see the
    // sample and the second must see nothing, which holds only if the store runs them in the order
    // of the calls.
    auto first = store.save(session, sample());
    auto loaded = store.load(session);
    auto cleared = store.save(session, SessionVideoComposition());
    auto empty = store.load(session);
    runTask(std::move(first));
    EXPECT_EQ(runTask(std::move(loaded)), sample());
    runTask(std::move(cleared));
    EXPECT_TRUE(runTask(std::move(empty)).isEmpty());
}

} // namespace
} // namespace quintrel
