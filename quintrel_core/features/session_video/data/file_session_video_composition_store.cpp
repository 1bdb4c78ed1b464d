/*
 * Turns a session's video composition into JSON and back, and keeps it in one file per session.
 * Reading forgives: rows are checked one by one, and a file that cannot be used yields the empty
 * composition instead of an error. load and save work out the path first, then queue loadNow or
 * saveNow on the store's gate. saveNow asks the gate about deletions in its own turn, so a
 * deletion recorded while the save was waiting still stops it.
 */
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cmath>
#include <limits>

namespace quintrel {

namespace {

// Older files wrote indexes as texts or reals; texts may be hexadecimal with a 0x prefix.
std::optional<int> compositionFileIndex(const Json &value)
{
    double number = 0;
    if (value.is_number_integer() || value.is_number_unsigned()) {
        // Checked as unsigned first, because a number above the qint64 range would wrap in the
        // signed read below and could land inside the int range.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<int>::max()))
            return std::nullopt;
        const qint64 whole = value.get<qint64>();
        if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(whole);
    }
    if (value.is_number_float()) {
        number = std::round(value.get<double>()); // halves away from zero
    } else if (value.is_string()) {
        QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool negative = false;
        // The sign comes off by hand so that the 0x prefix can be found behind it: "-0x10" leaves
        // negative set, base 16 and the digits "10", and gives -16.
        if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
            negative = text.startsWith(QLatin1Char('-'));
            text.remove(0, 1);
        }
        int base = 10;
        if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            base = 16;
            text.remove(0, 2);
        }
        // Refuses a second sign or a space after the sign, as in "++5" or "- 5", instead of
        // leaving such texts to toULongLong.
        if (text.isEmpty() || !(text[0].isDigit() || (base == 16 && text[0].isLetterOrNumber())))
            return std::nullopt;
        bool ok = false;
        const qulonglong magnitude = text.toULongLong(&ok, base);
        // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
        if (!ok || magnitude > qulonglong(std::numeric_limits<int>::max()) + (negative ? 1 : 0))
            return std::nullopt;
        // Negated as qint64, since the magnitude 2147483648 does not fit an int.
        return negative ? int(-qint64(magnitude)) : int(magnitude);
    } else {
        return std::nullopt;
    }
    // Must come before the cast, because converting a double outside the int range is undefined.
    // NaN needs the isfinite test, as it compares false with both bounds.
    if (!std::isfinite(number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

std::optional<double> compositionFileNumber(const Json &value)
{
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

QStringList compositionFileTexts(const Json &object, std::string_view key)
{
    return jsonStringList(object, key).value_or(QStringList());
}

Json compositionFileTextArray(const QStringList &texts)
{
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(text);
    return array;
}

// A layout document: schema 1, a non-empty id and a list of elements.
bool compositionLayoutIsUsable(const Json &layout)
{
    // This version belongs to the layout document and is separate from the composition's own
    // schemaVersion. The elements themselves are not looked at.
    const Json *schema = jsonField(layout, "schemaVersion");
    const Json *widgets = jsonField(layout, "widgets");
    const std::optional<QString> id = jsonString(layout, "id");
    return schema && schema->is_number_integer() && schema->get<qint64>() == 1 && id && !id->isEmpty() && widgets
        && widgets->is_array();
}

} // namespace

Json sessionVideoCompositionToJson(const SessionVideoComposition &composition)
{
    Json out = Json::object();
    out["schemaVersion"] = kSessionVideoCompositionSchemaVersion;
    if (composition.layoutId())
        out["layoutId"] = *composition.layoutId();
    if (composition.layoutOverride())
        out["layoutOverride"] = *composition.layoutOverride();
    if (composition.backgroundClipGroupId())
        out["backgroundClipGroupId"] = *composition.backgroundClipGroupId();
    Json slots = Json::array();
    for (const SessionVideoSlotAssignment &row : composition.slotAssignments()) {
        Json slot = Json::object();
        slot["widgetIndex"] = row.widgetIndex;
        // A slot without a clip group is written with its index alone and reads back as the same
        // row, so the assignment is not lost.
        if (row.clipGroupId)
            slot["clipGroupId"] = *row.clipGroupId;
        slots.push_back(std::move(slot));
    }
    out["slots"] = std::move(slots);
    if (!composition.offClipGroupIds().isEmpty())
        out["offClips"] = compositionFileTextArray(composition.offClipGroupIds());
    if (!composition.clipOrder().isEmpty())
        out["clipOrder"] = compositionFileTextArray(composition.clipOrder());
    if (!composition.slotBoxes().isEmpty()) {
        Json boxes = Json::array();
        for (const SessionVideoSlotBox &row : composition.slotBoxes()) {
            Json box = Json::object();
            box["widgetIndex"] = row.widgetIndex;
            box["x"] = row.box.x;
            box["y"] = row.box.y;
            box["width"] = row.box.width;
            box["height"] = row.box.height;
            boxes.push_back(std::move(box));
        }
        out["slotBoxes"] = std::move(boxes);
    }
    return out;
}

SessionVideoComposition sessionVideoCompositionFromJson(const Json &value)
{
    if (!value.is_object())
        return SessionVideoComposition();
    SessionVideoCompositionFields fields;
    fields.layoutId = jsonString(value, "layoutId");
    // Kept as the document it is; only one a layout reader would accept is kept at all.
    if (const Json *layout = jsonField(value, "layoutOverride"); layout && compositionLayoutIsUsable(*layout))
        fields.layoutOverride = *layout;
    fields.backgroundClipGroupId = jsonString(value, "backgroundClipGroupId");
    if (const Json *slots = jsonField(value, "slots"); slots && slots->is_array()) {
        for (const Json &slot : *slots) {
            const Json *index = jsonField(slot, "widgetIndex");
            const std::optional<int> widgetIndex = index ? compositionFileIndex(*index) : std::nullopt;
            if (!widgetIndex)
                continue;
            // Only the index is required: a row whose clipGroupId is missing or not text stays,
            // with no group.
            fields.slotAssignments.append(SessionVideoSlotAssignment {*widgetIndex, jsonString(slot, "clipGroupId")});
        }
    }
    if (const Json *boxes = jsonField(value, "slotBoxes"); boxes && boxes->is_array()) {
        for (const Json &box : *boxes) {
            const Json *index = jsonField(box, "widgetIndex");
            const std::optional<int> widgetIndex = index ? compositionFileIndex(*index) : std::nullopt;
            const auto number = [&box](std::string_view key) {
                const Json *field = jsonField(box, key);
                return field ? compositionFileNumber(*field) : std::nullopt;
            };
            const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
            // A box needs its index and all four numbers, and a size above zero. x and y may be
            // negative. One bad row is dropped and the rest are kept.
            if (!widgetIndex || !x || !y || !width || !height || *width <= 0 || *height <= 0)
                continue;
            fields.slotBoxes.append(SessionVideoSlotBox {*widgetIndex, {*x, *y, *width, *height}});
        }
    }
    fields.clipOrder = compositionFileTexts(value, "clipOrder");
    fields.offClipGroupIds = compositionFileTexts(value, "offClips");
    // Older files pinned the background only to remember the first clip; that pin meant
    // "automatic", and its group was the first to arrive.
    if (jsonBool(value, "backgroundPinIsAutomatic") == true) {
        // Runs after clipOrder has been read, since a stored order wins. With background "A" and
        // no order, the result is the order ["A"] and no background; the copy has to be made
        // before the reset.
        if (fields.clipOrder.isEmpty() && fields.backgroundClipGroupId)
            fields.clipOrder = QStringList {*fields.backgroundClipGroupId};
        fields.backgroundClipGroupId.reset();
    }
    return SessionVideoComposition(std::move(fields));
}

QByteArray encodeSessionVideoCompositionFile(const SessionVideoComposition &composition)
{
    return toJsonBytes(sessionVideoCompositionToJson(composition), 2);
}

SessionVideoComposition decodeSessionVideoCompositionFile(const QByteArray &utf8)
{
    const std::optional<Json> value = tryParseJson(utf8);
    return value ? sessionVideoCompositionFromJson(*value) : SessionVideoComposition();
}

namespace {

const QString kCompositionFileName = QStringLiteral("video_composition.json");
// Older versions wrote through this sibling; a left-over one goes with the file.
const QString kCompositionTempSuffix = QStringLiteral(".tmp");

void removeCompositionFile(const QString &path)
{
    // A link whose target is gone does not count as existing, so links are tested separately;
    // remove() then takes the link, not its target. A missing file is no error.
    QFile file(path);
    if (QFileInfo(path).isSymLink() || file.exists()) {
        if (!file.remove())
            throw FileWriteError(path, file.errorString());
    }
}

} // namespace

FileSessionVideoCompositionStore::FileSessionVideoCompositionStore(QString supportDirectory)
    : m_supportDirectory(std::move(supportDirectory))
{
}

QString FileSessionVideoCompositionStore::compositionPath(const QString &storageKey) const
{
    return QDir(m_supportDirectory)
        .filePath(sessionRelativeDirectory(storageKey) + QLatin1Char('/') + kCompositionFileName);
}

QCoro::Task<SessionVideoComposition> FileSessionVideoCompositionStore::load(SessionRecordingSummary session)
{
    const QString path = compositionPath(session.storageKey());
    // The action holds its own copy of the path and is a local of this coroutine, so it lives
    // until the gate has finished with it. The store itself must outlive the call.
    auto action = [this, path] { return loadNow(path); };
    co_return co_await m_gate.run(action);
}

QCoro::Task<SessionVideoComposition> FileSessionVideoCompositionStore::loadNow(QString path)
{
    QFile file(path);
    if (!file.exists())
        co_return SessionVideoComposition();
    if (!file.open(QIODevice::ReadOnly))
        co_return SessionVideoComposition();
    // readAll has no failure result, it just returns fewer bytes, so the error state is tested
    // before the bytes are decoded.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        co_return SessionVideoComposition();
    co_return decodeSessionVideoCompositionFile(bytes);
}

QCoro::Task<> FileSessionVideoCompositionStore::save(
    SessionRecordingSummary session, SessionVideoComposition composition)
{
    const QString storageKey = session.storageKey();
    const QString path = compositionPath(storageKey);
    // Everything the write needs is copied into the action, because it may wait behind earlier
    // loads and saves. The deletion test is left to saveNow, where it sees the gate's state at
    // that moment.
    auto action = [this, storageKey, path, composition] { return saveNow(storageKey, path, composition); };
    co_await m_gate.run(action);
}

QCoro::Task<> FileSessionVideoCompositionStore::saveNow(
    QString storageKey, QString path, SessionVideoComposition composition)
{
    bool allowed = false;
    try {
        std::optional<SessionVideoMutationToken> token;
        // A session with deletion history gets no token, and without a token the write is refused
        // even when no deletion is running any more.
        if (!m_gate.hasDeletionHistory(storageKey))
            token = m_gate.issueMutationToken(storageKey);
        allowed = !m_gate.getDeletionIsActive(storageKey) && token && m_gate.mutationTokenIsCurrent(storageKey, *token);
    } catch (const SessionVideoDeletionPendingError &) {
        // The gate may refuse by throwing; that becomes the same refusal as the other cases, so it
        // is logged below too.
        allowed = false;
    }
    if (!allowed) {
        AppLog::of(QStringLiteral("session_video_composition_store"))
            .warning(QStringLiteral("Video composition write rejected while deletion is pending or stale."));
        throw SessionVideoDeletionPendingError();
    }
    // Reached only after the deletion test, so clearing a composition is refused in the same cases
    // as writing one. Here a left-over sibling that cannot be removed does fail the save.
    if (composition.isEmpty()) {
        removeCompositionFile(path);
        removeCompositionFile(path + kCompositionTempSuffix);
        co_return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // The folder may not exist yet when a composition is the first thing stored for a session.
    // mkpath also succeeds when it is already there.
    if (!QDir().mkpath(folder))
        throw FileWriteError(folder, QStringLiteral("the session folder cannot be created"));
    co_await atomicWriteString(path, QString::fromUtf8(encodeSessionVideoCompositionFile(composition)));
    try {
        removeCompositionFile(path + kCompositionTempSuffix);
    } catch (const FileWriteError &) {
        // The composition is saved; a left-over sibling is harmless.
    }
}

} // namespace quintrel
