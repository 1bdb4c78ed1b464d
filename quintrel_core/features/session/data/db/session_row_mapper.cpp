/*
 * Maps a recorded session between its in-memory summary and the rows of the session, lap and
 * telemetry stream tables. On the way out, one set of column templates fills either companions, in
 * toRowSet, or directly encoded values, in SessionRowEncoder, so both routes write the same
 * columns. On the way back, toSummary rebuilds the summary from a session row plus its lap and
 * stream rows, works out the best lap again and replaces unreadable JSON with defaults. An
 * optional decode cache, passed in by the caller, lets rows with identical column text share one
 * decoded value. The JSON key names and their order tie the two directions together.
 */
#include "quintrel_core/features/session/data/db/session_row_mapper.h"

#include "quintrel_core/features/session/data/session_recording_codec.h"

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

namespace quintrel {

namespace {

QString jsonText(const Json &value)
{
    return QString::fromUtf8(toJsonBytes(value));
}

// Null or empty text, and text that is not JSON, read as nothing.
Json parsedColumn(const std::optional<QString> &text)
{
    // A null Json is the result for missing, empty and malformed text alike, so callers test the
    // shape they need (object, array) and fall back to defaults instead of handling a parse error.
    if (!text || text->isEmpty())
        return Json();
    auto parsed = tryParseJson(text->toUtf8());
    return parsed ? std::move(*parsed) : Json();
}

// The parsed column, shared with the other rows of one load that hold the same text.
std::shared_ptr<const Json> parsedColumn(const std::optional<QString> &text, SessionRowDecodeCache *cache)
{
    // One immutable null value serves each row without text, so empty columns cost neither an
    // allocation nor a cache slot.
    static const auto none = std::make_shared<const Json>();
    if (!text || text->isEmpty())
        return none;
    if (!cache)
        return std::make_shared<const Json>(parsedColumn(text));
    // The key is the text alone, without the column it came from: two different columns holding
    // the same text share one parsed value, which is sound because the pointee is const.
    auto it = cache->parsed.constFind(*text);
    if (it != cache->parsed.constEnd())
        return *it;
    auto value = std::make_shared<const Json>(parsedColumn(text));
    // The cap limits memory, and nothing is evicted here: once 4096 texts are held, those keep
    // hitting while new ones are parsed on each use. Malformed text is stored too, as a null
    // value, so it is not parsed again.
    if (cache->parsed.size() < 4096)
        cache->parsed.insert(*text, value);
    return value;
}

// Null, malformed or non-object text becomes a shared empty object, so lookups by key simply find
// nothing. The caller has to hold the returned pointer for as long as it uses references into the
// value.
std::shared_ptr<const Json> parsedObject(const std::optional<QString> &text, SessionRowDecodeCache *cache)
{
    static const auto empty = std::make_shared<const Json>(Json::object());
    auto value = parsedColumn(text, cache);
    return value->is_object() ? value : empty;
}

// Looks up a decoded value in whichever hash of the cache the member pointer selects, and runs
// decode only on a miss or when there is no cache. The key must cover everything decode depends
// on, because a hit returns the earlier result without looking at the current row.
template <typename T, typename Decode>
T cached(SessionRowDecodeCache *cache, QHash<QString, T> SessionRowDecodeCache::*map, const QString &key, Decode decode)
{
    if (!cache)
        return decode();
    auto &entries = cache->*map;
    auto it = entries.constFind(key);
    if (it != entries.constEnd())
        return *it;
    T value = decode();
    if (entries.size() < 4096)
        entries.insert(key, value);
    return value;
}

// The integer entries of a JSON array; nothing when the value is not an array.
std::optional<QList<int>> missedSectorIndexes(const Json &sectors)
{
    // Nothing and an empty list are different answers: "[]" gives an empty list, while "{}" or
    // unreadable text gives no value.
    if (!sectors.is_array())
        return std::nullopt;
    QList<int> indexes;
    // Entries of other types are skipped and the rest keep their order and duplicates: [3, "x",
    // 4.0, 5] gives 3 and 5, since 4.0 is held as a real.
    for (const auto &v : sectors) {
        if (v.is_number_integer())
            indexes << v.get<int>();
    }
    return indexes;
}

// Empty text counts as absent, so a caller sees one "no value" state whether the stored field is
// missing or blank.
std::optional<QString> nonEmptyText(const Json &object, const char *key)
{
    auto text = jsonString(object, key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// Reals are refused, not rounded: a stored 10 is read, a stored 10.0 gives nothing.
std::optional<qint64> integerOnly(const Json &object, const char *key)
{
    const Json *v = jsonField(object, key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    return v->get<qint64>();
}

// An invalid time is stored as null, like a missing one, so no meaningless number reaches the
// column.
std::optional<qint64> msOf(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return std::nullopt;
    return time->toMSecsSinceEpoch();
}

// Reverses msOf. Only a null column means no time; 0 is a real instant, the start of the epoch.
std::optional<QDateTime> utcOf(const std::optional<qint64> &ms)
{
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// Writes JSON text byte for byte as the JSON library's compact dump does (no spaces, UTF-8
// kept, control characters escaped in lower-case hex), without building a tree first: stored
// columns are read by older rows and by sync, so their bytes must not change.
class JsonColumnWriter {
public:
    // Room for the usual column at once, instead of growing it key by key.
    JsonColumnWriter() { m_out.reserve(512); }
    JsonColumnWriter &beginObject() { return open('{'); }
    JsonColumnWriter &endObject() { return close('}'); }
    JsonColumnWriter &beginArray() { return open('['); }
    JsonColumnWriter &endArray() { return close(']'); }
    // The name is copied without escaping, so it must not hold quotes, backslashes or control
    // characters; the callers here pass plain literals. Exactly one value has to follow each key,
    // which the writer does not check.
    JsonColumnWriter &key(std::string_view name)
    {
        separate();
        m_out += '"';
        m_out.append(name);
        m_out += "\":";
        // Suppresses the comma before the value that follows the colon. Writing that value clears
        // the flag again, so the next key does get one.
        m_first = true;
        return *this;
    }
    JsonColumnWriter &null() { return raw("null"); }
    JsonColumnWriter &boolean(bool v) { return raw(v ? "true" : "false"); }
    JsonColumnWriter &integer(qint64 v)
    {
        // The longest qint64, -9223372036854775808, takes 20 characters, so the conversion always
        // fits and its error code needs no test. to_chars adds no terminator, which is why the
        // length comes from the end pointer.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        return raw(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    // Reals are rare here: the library's own number format keeps them exact.
    JsonColumnWriter &real(double v) { return raw(Json(v).dump()); }
    JsonColumnWriter &text(const QString &v)
    {
        separate();
        m_out += '"';
        // When all UTF-16 units are below 0x80, each one is also its own UTF-8 byte, so the text
        // can be appended without making a converted copy. Empty text takes this path and gives a
        // pair of quotes.
        bool ascii = true;
        for (QChar c : v)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            for (QChar c : v)
                appendEscaped(static_cast<char>(c.unicode()));
        } else {
            // Bytes of multi-byte characters are 0x80 or above, so the escaping step passes them
            // through unchanged and only the ASCII ones among them can be escaped.
            for (char c : v.toUtf8())
                appendEscaped(c);
        }
        m_out += '"';
        return *this;
    }
    // A value the JSON library wrote: its compact dump nests unchanged.
    JsonColumnWriter &dumped(const Json &value) { return raw(toJsonBytes(value).toStdString()); }

    // Picks the JSON form from the type at compile time, with an unset optional written as null.
    // The bool branch has to come before the integer fallback: a bool converts to qint64 and would
    // be written as 1 or 0 in place of true or false.
    template <typename T>
    JsonColumnWriter &nullable(const std::optional<T> &v)
    {
        if (!v)
            return null();
        if constexpr (std::is_same_v<T, QString>)
            return text(*v);
        else if constexpr (std::is_same_v<T, bool>)
            return boolean(*v);
        else if constexpr (std::is_same_v<T, double>)
            return real(*v);
        else
            return integer(*v);
    }

    // Copies the text out and leaves the buffer as it was, so a writer builds one value and is
    // then dropped.
    QString take() const { return QString::fromUtf8(m_out.data(), static_cast<qsizetype>(m_out.size())); }

private:
    // Puts the comma before an item instead of after it, so no trailing comma ever has to be
    // removed. For {"a":1,"b":2}: the brace sets m_first, "a" gets no comma, its key sets m_first
    // again for the 1, the 1 clears it, and "b" is therefore preceded by a comma.
    void separate()
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
    }
    // The bracket is itself a value in its parent, so it may need a comma in front; after it the
    // flag is set because the new container is still empty.
    JsonColumnWriter &open(char bracket)
    {
        separate();
        m_out += bracket;
        m_first = true;
        return *this;
    }
    // No separator before a closing bracket. Clearing the flag marks the finished container as an
    // item of its parent, so even after an empty "[]" the next sibling gets its comma.
    JsonColumnWriter &close(char bracket)
    {
        m_out += bracket;
        m_first = false;
        return *this;
    }
    // The text goes in as it stands and must already be one complete JSON value.
    JsonColumnWriter &raw(std::string_view text)
    {
        separate();
        m_out.append(text);
        return *this;
    }
    void appendEscaped(char c)
    {
        static constexpr char hex[] = "0123456789abcdef";
        // Without the unsigned cast, a UTF-8 byte such as 0xC3 could be negative where char is
        // signed, pass the below-0x20 test and be escaped as a control character.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\b': m_out += "\\b"; return;
        case '\t': m_out += "\\t"; return;
        case '\n': m_out += "\\n"; return;
        case '\f': m_out += "\\f"; return;
        case '\r': m_out += "\\r"; return;
        case '"': m_out += "\\\""; return;
        case '\\': m_out += "\\\\"; return;
        default: break;
        }
        if (byte < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
            m_out.append(escaped, sizeof escaped);
        } else {
            m_out += c;
        }
    }

    std::string m_out; // appends of single characters stay inline
    // True while the next item needs no comma: at the start, after an opening bracket and after a
    // key.
    bool m_first = true;
};

// Builds the device_identity_json column. The order of the keys is part of the stored bytes, and
// toSummary looks the values up by the same names, so a renamed key would read as nothing in rows
// already stored.
QString deviceIdentityText(const SessionRecordingSummary &s)
{
    JsonColumnWriter w;
    w.beginObject();
    w.key("cameraName").nullable(s.cameraName);
    w.key("cameraRemoteId").nullable(s.cameraRemoteId);
    // Unlike the neighbouring fields, which are written as null when unset, this key is left out
    // altogether; the same goes for the camera list below.
    if (s.cameraDeviceType)
        w.key("cameraDeviceType").text(*s.cameraDeviceType);
    // The list is written only from two cameras up. With one camera the name, remote id and device
    // type above stand for it, and toSummary hands those three to decodeCameras together with a
    // null list.
    if (s.cameras.size() >= 2)
        w.key("cameras").dumped(SessionRecordingCodec::encodeCameras(s.cameras));
    w.key("gpsName").nullable(s.gpsName);
    w.key("gpsRemoteId").nullable(s.gpsRemoteId);
    w.key("gpsMountYawDegrees").nullable(s.gpsMountYawDegrees);
    w.key("gpsMountAxisSignFactor").nullable(s.gpsMountAxisSignFactor);
    w.key("gpsImuLongitudinalDistrusted").nullable(s.gpsImuLongitudinalDistrusted);
    w.key("obdName").nullable(s.obdName);
    w.key("obdRemoteId").nullable(s.obdRemoteId);
    w.key("canBusName").nullable(s.canBusName);
    w.key("canBusRemoteId").nullable(s.canBusRemoteId);
    w.key("heartRateName").nullable(s.heartRateName);
    w.key("heartRateRemoteId").nullable(s.heartRateRemoteId);
    return w.endObject().take();
}

// Builds the telemetry_files_json column, with unset paths and sizes kept as explicit nulls.
// toSummary reads these keys back by name and takes the sizes, rates and counts as integers only.
QString telemetryFilesText(const SessionRecordingSummary &s)
{
    JsonColumnWriter w;
    w.beginObject();
    w.key("obdDataPath").nullable(s.obdDataPath);
    w.key("obdFileSizeBytes").nullable(s.obdFileSizeBytes);
    w.key("obdNominalSampleRateHz").nullable(s.obdNominalSampleRateHz);
    w.key("gpsDataPath").nullable(s.gpsDataPath);
    w.key("gpsFileSizeBytes").nullable(s.gpsFileSizeBytes);
    w.key("gpsNominalSampleRateHz").nullable(s.gpsNominalSampleRateHz);
    w.key("gpsDeviceStatusDataPath").nullable(s.gpsDeviceStatusDataPath);
    w.key("gpsDeviceStatusFileSizeBytes").nullable(s.gpsDeviceStatusFileSizeBytes);
    w.key("gpsDeviceStatusSampleCount").nullable(s.gpsDeviceStatusSampleCount);
    return w.endObject().take();
}

// A session without issues stores "[]", not a null column.
QString dataQualityIssuesText(const QStringList &issues)
{
    JsonColumnWriter w;
    w.beginArray();
    for (const QString &issue : issues)
        w.text(issue);
    return w.endArray().take();
}

QString missedSectorsText(const QList<int> &indexes)
{
    JsonColumnWriter w;
    w.beginArray();
    for (int index : indexes)
        w.integer(index);
    return w.endArray().take();
}

// Most sessions carry no capture window and no learned profiles: their texts never change.
QString captureWindowText(const VideoCaptureWindow &window)
{
    // Built once, on first use, and then shared by each later session with an empty window.
    static const QString empty = jsonText(SessionRecordingCodec::encodeVideoCaptureWindow(VideoCaptureWindow::empty()));
    return window.isEmpty() ? empty : jsonText(SessionRecordingCodec::encodeVideoCaptureWindow(window));
}

QString gearProfileText(const SyntheticGearProfile &profile)
{
    static const QString empty = jsonText(SyntheticGearProfile().toJson());
    // The fixed text is used when these three maps are empty, whatever else the profile holds.
    // Anything further that toJson came to write would have to join this test, or its value would
    // be replaced by the default one.
    const bool isEmpty = profile.rpmPerKphByGear().empty() && profile.sampleCountsByGear().empty()
        && profile.sessionCountsByGear().empty();
    return isEmpty ? empty : jsonText(profile.toJson());
}

QString coastProfileText(const CoastProfile &profile)
{
    static const QString empty = jsonText(CoastProfile().toJson());
    return profile.isEmpty() ? empty : jsonText(profile.toJson());
}

// The columns of a session's rows, set on a SqlCompanion or straight into encoded values.
template <typename Row>
void setSessionColumns(Row &c, const SessionRecordingSummary &s, const QString &localKey, const SessionRowExtras &extras)
{
    // Laps, when present, decide the count, and only timed ones are counted: five laps with three
    // timed store 3, and laps with none timed store 0. Without laps the summary's own count is
    // kept, so a session known only by its count of 7 still stores 7.
    qint64 timedLaps = 0;
    for (const auto &lap : s.laps)
        timedLaps += lap.type == SessionLapType::timed ? 1 : 0;
    const std::optional<qint64> lapCount = s.laps.isEmpty() ? s.lapCount : std::optional<qint64>(timedLaps);

    // Start and stop are stored as UTC milliseconds, with the recording's UTC offset in a column
    // of its own; toSummary needs both to restore the clock reading. A null offset stays null and
    // is not turned into 0.
    c.set("local_key", localKey)
        .set("session_id", s.id)
        .set("car_id", s.carId)
        .set("track_id", s.trackId)
        .set("layout_id", s.layoutId)
        .set("started_at_ms", s.startedAtUtc().toMSecsSinceEpoch())
        .set("stopped_at_ms", s.stoppedAtUtc().toMSecsSinceEpoch())
        .set("recorded_utc_offset_minutes",
             s.recordedUtcOffsetMinutes ? SqlValue(qint64(*s.recordedUtcOffsetMinutes)) : sqlNull())
        .set("phase", enumName(s.phase))
        .set("best_lap_ms", s.bestLapMs())
        .set("best_eligible_lap_ms", s.bestEligibleLapMs())
        .set("lap_count", lapCount)
        .set("firebase_save_state", enumName(s.firebaseSaveState))
        .set("firebase_saved_at_ms", msOf(s.firebaseSavedAt))
        .set("car_name", s.carName)
        .set("track_name", s.trackName)
        .set("layout_name", s.layoutName)
        .set("weather_condition", s.weatherCondition)
        .set("car_max_rpm", qint64(s.carMaxRpm))
        .set("forward_gear_count", qint64(s.forwardGearCount))
        .set("telemetry_sample_count", s.telemetrySampleCount)
        .set("video_telemetry_offset_ms", s.videoTelemetryOffsetMs)
        .set("video_alignment_id", s.videoAlignmentId)
        .set("video_alignment_pending_publish", sqlBool(s.videoAlignmentPendingPublish))
        .set("video_alignment_footage_id", s.videoAlignmentFootageId)
        .set("error_message", s.errorMessage)
        .set("import_source", s.importSource)
        .set("import_fingerprint", s.importFingerprint)
        .set("vehicle_type", storageValue(s.vehicleType))
        .set("video_capture_window_json", captureWindowText(s.videoCaptureWindow))
        .set("audio_slates_json",
             s.audioSlates.isEmpty() ? sqlNull() : SqlValue(jsonText(SessionRecordingCodec::encodeAudioSlates(s.audioSlates))))
        .set("synthetic_gear_profile_json", gearProfileText(s.syntheticGearProfile))
        .set("coast_profile_json", coastProfileText(s.coastProfile))
        .set("device_identity_json", deviceIdentityText(s))
        .set("telemetry_files_json", telemetryFilesText(s))
        .set("gps_sample_rate_resolved", sqlBool(s.gpsSampleRateResolved))
        .set("notes", s.notes)
        .set("notes_pending_publish", sqlBool(s.notesPendingPublish))
        .set("data_quality_issues_json", dataQualityIssuesText(s.dataQualityIssues));
    // These columns are set only when the caller supplies them; otherwise they are left out of the
    // row, which is not the same as writing null. The summary's own cloudTelemetryPendingDownload
    // is not consulted, so a change to it is stored only if the extras carry it.
    if (extras.cloudTelemetryPendingDownload)
        c.set("cloud_telemetry_pending_download", sqlBool(*extras.cloudTelemetryPendingDownload));
    if (extras.ownerUid)
        c.set("owner_uid", *extras.ownerUid);
    if (extras.syncRevision)
        c.set("sync_revision", *extras.syncRevision);
    if (extras.syncPending)
        c.set("sync_pending", sqlBool(*extras.syncPending));
    if (extras.syncCloudHash)
        c.set("sync_cloud_hash", *extras.syncCloudHash);
}

// The ordinal is the lap's position in the list, separate from the lap's own number. The best-lap
// flag is not written, since toSummary derives it from the durations.
template <typename Row>
void setLapColumns(Row &row, const SessionLapSummary &lap, qsizetype i, const QString &localKey)
{
    row.set("local_key", localKey)
        .set("ordinal", qint64(i))
        .set("number", qint64(lap.number))
        .set("started_at_ms", lap.startedAtMs)
        .set("ended_at_ms", lap.endedAtMs)
        .set("duration_ms", lap.durationMs)
        .set("type", enumName(lap.type));
    // Keeps unknown apart from none: no list gives a null column, an empty list gives "[]".
    row.set("missed_sectors_json", lap.missedSectorIndexes ? SqlValue(missedSectorsText(*lap.missedSectorIndexes)) : sqlNull());
}

// The ordinal records the position in the list, as for laps. The optional enums and the
// calibration are tested first because their conversions need an actual value; an invalid upload
// time ends up as null through msOf.
template <typename Row>
void setStreamColumns(Row &row, const SessionTelemetryStreamSummary &t, qsizetype i, const QString &localKey)
{
    row.set("local_key", localKey)
        .set("stream_id", t.streamId)
        .set("ordinal", qint64(i))
        .set("device_type", t.deviceType)
        .set("format", t.format)
        .set("schema_version", qint64(t.schemaVersion))
        .set("local_path", t.localPath)
        .set("storage_path", t.storagePath)
        .set("content_type", t.contentType)
        .set("encoding", t.encoding)
        .set("sample_count", t.sampleCount)
        .set("file_size_bytes", t.fileSizeBytes)
        .set("storage_size_bytes", t.storageSizeBytes)
        .set("nominal_sample_rate_hz", t.nominalSampleRateHz)
        .set("gear_source", t.gearSource ? SqlValue(storageValue(*t.gearSource)) : sqlNull())
        .set("capture_clock", t.captureClock ? SqlValue(storageValue(*t.captureClock)) : sqlNull())
        .set("gps_time_calibration", t.gpsTimeCalibration ? SqlValue(jsonText(t.gpsTimeCalibration->toJson())) : sqlNull())
        .set("checksum_sha256", t.checksumSha256)
        .set("uploaded_at_ms", msOf(t.uploadedAt));
}

// Rows of one table encoded one after another; all give the same columns. A refused row is
// mapped again as a companion, whose check names the fields.
template <typename Item, typename SetColumns>
quint64 encodeRows(SqlColumnOrder &order, const QList<Item> &items, SqlBoundValues &out, SetColumns setColumns)
{
    const SqlTableSpec &table = order.table();
    quint64 mask = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        SqlEncodedRow row(order, out);
        setColumns(row, items[i], i);
        // The second mapping runs only for a refused row, so ordinary rows never pay for building
        // a companion. It has to go through the same setColumns call to describe the same values.
        if (!row.isValid()) {
            SqlCompanion companion(table);
            setColumns(companion, items[i], i);
            companion.validateIntegrity(true);
        }
        const quint64 present = row.finish();
        // Each row is compared with the one before it, which makes all of them equal to the first.
        // The single mask returned speaks for the whole batch, so a differing row must stop it:
        // masks 0111 and then 0101 throw. Rows encoded before the throw are not undone here.
        if (i > 0 && present != mask)
            throw std::logic_error("Rows of " + table.name.toStdString() + " give different columns.");
        mask = present;
    }
    // An empty list encodes nothing and returns 0.
    return mask;
}

} // namespace

// Builds one companion per row without validating any of them here. Laps and streams carry the
// session's local key, which is what links them to it, and their ordinals follow the order of the
// lists in the summary.
SessionRowSet SessionRowMapper::toRowSet(const SessionRecordingSummary &s, const QString &localKey, const SessionRowExtras &extras)
{
    SessionRowSet set;
    setSessionColumns(set.session, s, localKey, extras);
    set.laps.reserve(s.laps.size());
    for (qsizetype i = 0; i < s.laps.size(); ++i) {
        SqlCompanion row(sessionLapsTable());
        setLapColumns(row, s.laps[i], i, localKey);
        set.laps.push_back(std::move(row));
    }
    set.streams.reserve(s.telemetryStreams.size());
    for (qsizetype i = 0; i < s.telemetryStreams.size(); ++i) {
        SqlCompanion row(telemetryStreamsTable());
        setStreamColumns(row, s.telemetryStreams[i], i, localKey);
        set.streams.push_back(std::move(row));
    }
    return set;
}

// Encodes straight into the bound values and maps the session a second time, as a companion, only
// when the row is refused. The extras that are set affect which columns are present, so the
// returned mask can differ from one session to the next.
quint64 SessionRowEncoder::encodeSessionRow(const SessionRecordingSummary &s, const QString &localKey, const SessionRowExtras &extras,
                                            SqlBoundValues &out)
{
    SqlEncodedRow row(m_session, out);
    setSessionColumns(row, s, localKey, extras);
    if (!row.isValid()) {
        SqlCompanion companion(sessionsTable());
        setSessionColumns(companion, s, localKey, extras);
        companion.validateIntegrity(true);
    }
    return row.finish();
}

quint64 SessionRowEncoder::encodeLapRows(const SessionRecordingSummary &s, const QString &localKey, SqlBoundValues &out)
{
    // The row parameter is generic because encodeRows calls this with an encoded row first and, if
    // that is refused, with a companion.
    return encodeRows(m_laps, s.laps, out, [&](auto &row, const SessionLapSummary &lap, qsizetype i) {
        setLapColumns(row, lap, i, localKey);
    });
}

quint64 SessionRowEncoder::encodeStreamRows(const SessionRecordingSummary &s, const QString &localKey, SqlBoundValues &out)
{
    return encodeRows(m_streams, s.telemetryStreams, out,
                      [&](auto &row, const SessionTelemetryStreamSummary &t, qsizetype i) { setStreamColumns(row, t, i, localKey); });
}


SessionRecordingSummary SessionRowMapper::toSummary(const SessionRow &row, std::span<const SessionLapRow> laps,
                                                    std::span<const TelemetryStreamRow> streams,
                                                    SessionRowDecodeCache *cache)
{
    // Streams keep the order of the span. Neither the ordinal nor the local key of a lap or stream
    // row is checked here or in the overload below, so the caller must pass rows of this session
    // only, already sorted.
    QList<SessionTelemetryStreamSummary> mapped;
    mapped.reserve(static_cast<qsizetype>(streams.size()));
    for (const auto &streamRow : streams)
        mapped << toStreamSummary(streamRow);
    return toSummary(row, laps, std::move(mapped), cache);
}

// Needs nothing but the row itself, so streams can be mapped ahead of time and handed to the
// toSummary overload that takes a finished list.
SessionTelemetryStreamSummary SessionRowMapper::toStreamSummary(const TelemetryStreamRow &streamRow)
{
    SessionTelemetryStreamSummary t;
    t.streamId = streamRow.streamId;
    t.deviceType = streamRow.deviceType;
    t.format = streamRow.format;
    t.schemaVersion = static_cast<int>(streamRow.schemaVersion);
    t.localPath = streamRow.localPath;
    t.storagePath = streamRow.storagePath;
    t.contentType = streamRow.contentType;
    t.encoding = streamRow.encoding;
    t.sampleCount = streamRow.sampleCount;
    t.fileSizeBytes = streamRow.fileSizeBytes;
    t.storageSizeBytes = streamRow.storageSizeBytes;
    t.nominalSampleRateHz = streamRow.nominalSampleRateHz;
    // The parser takes a JSON value, so the plain column text is wrapped as a JSON string first. A
    // null column skips the call and leaves the field at its default.
    if (streamRow.gearSource)
        t.gearSource = sessionGearSourceFromStorageValue(Json(streamRow.gearSource->toStdString()));
    if (streamRow.captureClock)
        t.captureClock = sessionCaptureClockFromStorageValue(Json(streamRow.captureClock->toStdString()));
    if (streamRow.gpsTimeCalibration)
        t.gpsTimeCalibration = GpsTimeCalibration::fromJson(parsedColumn(streamRow.gpsTimeCalibration));
    t.checksumSha256 = streamRow.checksumSha256;
    t.uploadedAt = utcOf(streamRow.uploadedAtMs);
    return t;
}

SessionRecordingSummary SessionRowMapper::toSummary(const SessionRow &row, std::span<const SessionLapRow> laps,
                                                    QList<SessionTelemetryStreamSummary> streams, SessionRowDecodeCache *cache)
{
    SessionRecordingSummary s;
    // The pointers stay in locals for the whole method because the references below point into
    // them; without a cache they may be the only owners.
    const auto identityJson = parsedObject(row.deviceIdentityJson, cache);
    const auto filesJson = parsedObject(row.telemetryFilesJson, cache);
    const Json &identity = *identityJson;
    const Json &files = *filesJson;

    s.id = row.sessionId;
    s.localKey = row.localKey;
    s.carId = row.carId;
    s.trackId = row.trackId;
    s.layoutId = row.layoutId;
    // Has to come before the two clock readings, which are built from the milliseconds and this
    // offset.
    if (row.recordedUtcOffsetMinutes)
        s.recordedUtcOffsetMinutes = static_cast<int>(*row.recordedUtcOffsetMinutes);
    s.startedAt = sessionClockReadingAt(row.startedAtMs, s.recordedUtcOffsetMinutes);
    s.stoppedAt = sessionClockReadingAt(row.stoppedAtMs, s.recordedUtcOffsetMinutes);
    // A phase name that is not recognised reads as complete, and an unknown save state below as
    // notSaved, so such a row still loads.
    s.phase = sessionRecordingPhaseFromName(row.phase).value_or(SessionRecordingPhase::complete);
    s.lapCount = row.lapCount;
    s.firebaseSaveState = sessionFirebaseSaveStateFromName(row.firebaseSaveState).value_or(SessionFirebaseSaveState::notSaved);
    s.firebaseSavedAt = utcOf(row.firebaseSavedAtMs);
    s.carName = row.carName;
    s.trackName = row.trackName;
    s.layoutName = row.layoutName;
    s.weatherCondition = row.weatherCondition;
    s.carMaxRpm = static_cast<int>(row.carMaxRpm);
    s.forwardGearCount = static_cast<int>(row.forwardGearCount);
    s.telemetrySampleCount = row.telemetrySampleCount;
    s.videoTelemetryOffsetMs = row.videoTelemetryOffsetMs;
    s.videoAlignmentId = row.videoAlignmentId;
    s.videoAlignmentPendingPublish = row.videoAlignmentPendingPublish;
    s.videoAlignmentFootageId = row.videoAlignmentFootageId;
    s.errorMessage = row.errorMessage;
    s.importSource = row.importSource;
    s.importFingerprint = row.importFingerprint;
    s.vehicleType = vehicleTypeFromJson(row.vehicleType ? Json(row.vehicleType->toStdString()) : Json());
    // A null column skips the cache. Inside the decode step the text is parsed without the shared
    // JSON cache: the decoded window is what gets kept, so the parsed tree is needed just once.
    s.videoCaptureWindow = row.videoCaptureWindowJson
        ? cached(cache, &SessionRowDecodeCache::captureWindows, *row.videoCaptureWindowJson,
                 [&] { return SessionRecordingCodec::decodeVideoCaptureWindow(parsedColumn(row.videoCaptureWindowJson)); })
        : VideoCaptureWindow::empty();
    if (row.audioSlatesJson)
        s.audioSlates = SessionRecordingCodec::decodeAudioSlates(parsedColumn(row.audioSlatesJson));
    // The gear count is part of the key because fromJson takes it as well: the same JSON with 5
    // and with 6 forward gears gives the separate keys "5|..." and "6|...". It relies on
    // forwardGearCount having been set above.
    s.syntheticGearProfile = cached(cache, &SessionRowDecodeCache::gearProfiles,
                                    QString::number(s.forwardGearCount) + '|' + row.syntheticGearProfileJson.value_or(QString()), [&] {
                                        return SyntheticGearProfile::fromJson(parsedColumn(row.syntheticGearProfileJson), s.forwardGearCount);
                                    });
    s.coastProfile = cached(cache, &SessionRowDecodeCache::coastProfiles, row.coastProfileJson.value_or(QString()),
                            [&] { return CoastProfile::fromJson(parsedColumn(row.coastProfileJson), true); });
    const auto issuesJson = parsedColumn(row.dataQualityIssuesJson, cache);
    const Json &issues = *issuesJson;
    // Any other JSON shape leaves the list empty; inside an array, entries that are not strings or
    // are blank are passed over.
    if (issues.is_array()) {
        for (const auto &issue : issues) {
            if (issue.is_string() && !issue.get<std::string>().empty())
                s.dataQualityIssues << QString::fromStdString(issue.get<std::string>());
        }
    }

    s.cameraName = nonEmptyText(identity, "cameraName");
    s.cameraRemoteId = nonEmptyText(identity, "cameraRemoteId");
    s.cameraDeviceType = nonEmptyText(identity, "cameraDeviceType");
    // Must follow the three camera fields above, which are passed along with the list. A missing
    // list is passed as null JSON.
    const Json *cameras = jsonField(identity, "cameras");
    s.cameras = SessionRecordingCodec::decodeCameras(cameras ? *cameras : Json(), s.cameraDeviceType, s.cameraName, s.cameraRemoteId);
    s.gpsName = nonEmptyText(identity, "gpsName");
    s.gpsRemoteId = nonEmptyText(identity, "gpsRemoteId");
    // Accepts whole numbers as well as reals, unlike integerOnly: a stored 90 and a stored 90.0
    // both give 90.0.
    if (const Json *yaw = jsonField(identity, "gpsMountYawDegrees"); yaw && yaw->is_number())
        s.gpsMountYawDegrees = yaw->get<double>();
    s.gpsMountAxisSignFactor = integerOnly(identity, "gpsMountAxisSignFactor");
    s.gpsImuLongitudinalDistrusted = jsonBool(identity, "gpsImuLongitudinalDistrusted");
    s.obdName = nonEmptyText(identity, "obdName");
    s.obdRemoteId = nonEmptyText(identity, "obdRemoteId");
    s.canBusName = nonEmptyText(identity, "canBusName");
    s.canBusRemoteId = nonEmptyText(identity, "canBusRemoteId");
    s.heartRateName = nonEmptyText(identity, "heartRateName");
    s.heartRateRemoteId = nonEmptyText(identity, "heartRateRemoteId");

    s.obdDataPath = nonEmptyText(files, "obdDataPath");
    s.obdFileSizeBytes = integerOnly(files, "obdFileSizeBytes");
    s.obdNominalSampleRateHz = integerOnly(files, "obdNominalSampleRateHz");
    s.gpsDataPath = nonEmptyText(files, "gpsDataPath");
    s.gpsFileSizeBytes = integerOnly(files, "gpsFileSizeBytes");
    s.gpsNominalSampleRateHz = integerOnly(files, "gpsNominalSampleRateHz");
    s.gpsDeviceStatusDataPath = nonEmptyText(files, "gpsDeviceStatusDataPath");
    s.gpsDeviceStatusFileSizeBytes = integerOnly(files, "gpsDeviceStatusFileSizeBytes");
    s.gpsDeviceStatusSampleCount = integerOnly(files, "gpsDeviceStatusSampleCount");
    // Null flags, here and below, read as false.
    s.gpsSampleRateResolved = row.gpsSampleRateResolved.value_or(false);
    s.cloudTelemetryPendingDownload = row.cloudTelemetryPendingDownload.value_or(false);
    s.notes = row.notes;
    s.notesPendingPublish = row.notesPendingPublish.value_or(false);

    // The best lap is the earliest shortest timed lap; negative durations count as zero.
    std::optional<qint64> bestDuration;
    std::optional<qint64> bestNumber;
    // A separate pass, because a lap can be marked as best only once all durations have been
    // compared.
    for (const auto &lap : laps) {
        if (lap.type != QLatin1String("timed"))
            continue;
        // The floor applies to the comparison only; the mapped lap keeps its stored duration. A
        // lap stored as -5 competes as 0 and so beats any positive time.
        const qint64 duration = std::max<qint64>(lap.durationMs, 0);
        // The strict comparison lets the earlier lap win a tie: with 92000, 91500 and 91500 the
        // second lap stays best.
        if (!bestDuration || duration < *bestDuration) {
            bestDuration = duration;
            bestNumber = lap.number;
        }
    }
    s.laps.reserve(static_cast<qsizetype>(laps.size()));
    for (const auto &lapRow : laps) {
        SessionLapSummary lap;
        lap.number = static_cast<int>(lapRow.number);
        lap.startedAtMs = lapRow.startedAtMs;
        lap.endedAtMs = lapRow.endedAtMs;
        lap.durationMs = lapRow.durationMs;
        // An unknown type name is mapped to timed here, whereas the best-lap pass above compares
        // the stored text and leaves such a lap out.
        lap.type = sessionLapTypeFromName(lapRow.type).value_or(SessionLapType::timed);
        // Matched by lap number, not position, so marking a single lap relies on numbers being
        // unique within the session. With no timed lap, none is marked.
        lap.isBest = bestNumber && *bestNumber == lapRow.number;
        // A null column leaves the indexes unset. The optional result is what gets cached, so text
        // that is not an array is remembered as having no value.
        if (lapRow.missedSectorsJson)
            lap.missedSectorIndexes = cached(cache, &SessionRowDecodeCache::missedSectors, *lapRow.missedSectorsJson,
                                             [&] { return missedSectorIndexes(parsedColumn(lapRow.missedSectorsJson)); });
        s.laps << std::move(lap);
    }
    s.telemetryStreams = std::move(streams);
    return s;
}

} // namespace quintrel
