/*
 * Drives an import from picking files, through analysis and review, to storing the chosen
 * sessions. pickAndAnalyze and importAll hand their work to one queue, while m_phase tells
 * listeners where the batch stands and gates what may run. Each pick or reset raises m_generation,
 * and an analysis holding an older token stops at its next check. Analysis fills m_items with
 * shared items, which the setters edit during review and importAllReviewed turns into write
 * requests. Lap previews run beside the queue and are matched to their item by a revision number.
 */
#include "quintrel_core/features/session_import/presentation/session_import_controller.h"

#include "quintrel_core/features/session_import/data/import_disk_full.h"
#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/session_import/domain/import_channel_mapping_apply.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/parallel_parts.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QRegularExpression>

#include <limits>

namespace quintrel {

namespace {

AppLogger &sessionImportLog()
{
    return AppLog::of("session_import");
}

// Reports the exception being handled, through ErrorInfo::current(), so call it from inside a
// catch block, as the callers here do.
void reportImportFailure(const QString &message, const Json &fields = AppLogger::noFields())
{
    sessionImportLog().reportable(ErrorInfo::current(), QString(), message, std::nullopt, fields);
}

QString joinedNames(const QStringList &names)
{
    return names.join(QStringLiteral(", "));
}

} // namespace

// What the parse worker hands back; named outside the file's own namespace, as the awaited
// worker task holds one.
struct ParsedImportCandidate {
    ParsedImportSessionPtr session;
    ImportParseRefusal refusal;
};

namespace {

// The worker's side: a fresh registry per parse, so nothing is shared across threads.
ParsedImportCandidate parseTransferredImportCandidate(QList<PickedImportBytes> files)
{
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    ParsedImportCandidate parsed;
    parsed.session = source.parseFiles(std::move(files), &parsed.refusal);
    return parsed;
}

} // namespace

// Joins two loaders into one that runs them in turn and lists the catalogue's tracks before the
// custom ones. The coroutine reads its captures from the closure, not from its own frame, so the
// returned loader must outlive any task it has started.
SessionImportController::TrackLoader SessionImportController::catalogueThenCustomTracks(TrackLoader catalogue,
                                                                                      TrackLoader custom)
{
    return [catalogue = std::move(catalogue), custom = std::move(custom)]() -> QCoro::Task<std::vector<TestTrack>> {
        auto loadingCatalogue = catalogue();
        std::vector<TestTrack> tracks = co_await std::move(loadingCatalogue);
        // An empty custom loader is allowed and leaves just the catalogue's tracks; the catalogue
        // loader is called untested and must be set.
        if (custom) {
            auto loadingCustom = custom();
            std::vector<TestTrack> own = co_await std::move(loadingCustom);
            tracks.insert(tracks.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
        }
        co_return tracks;
    };
}

// m_sink copies the shared pointer and m_writer takes it by move. Members are initialised in the
// order the class declares them, so m_sink has to be declared before m_writer, or it would copy an
// emptied pointer.
SessionImportController::SessionImportController(CarLoader cars, TrackLoader tracks,
                                                 std::shared_ptr<ImportedSessionSink> sink, FilePicker picker,
                                                 const Clock &clock)
    : m_loadCars(std::move(cars))
    , m_loadTracks(std::move(tracks))
    , m_sink(sink)
    , m_pick(std::move(picker))
    , m_writer(std::move(sink), clock)
    , m_runLapPreview([](ImportLapPreviewInput input) -> QCoro::Task<ImportLapPreview> {
        // The input moves into the job, so the worker has its own data and does not reach back
        // into the controller.
        auto job = [input = std::move(input)]() mutable { return runImportLapPreview(std::move(input)); };
        co_return co_await runOnWorker(std::move(job));
    })
{
}

// Applies the same two conditions as the write loop in importAllReviewed, so that the announced
// total matches what is attempted. Change them together.
int SessionImportController::importTotal() const
{
    int total = 0;
    for (const auto &item : m_items) {
        if (item->canImport() && item->included)
            ++total;
    }
    return total;
}

// Reduces a file name to a short ending for the log, so that no other part of the name gets there.
// "Run.CSV" gives "csv", "run" and "run." give "none", and "run.my notes" gives "other", as a
// space or more than five characters fails the pattern.
QString SessionImportController::extensionForLog(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == fileName.size() - 1)
        return QStringLiteral("none");
    const QString extension = fileName.mid(dot + 1).toLower();
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,5}$"));
    return plain.match(extension).hasMatch() ? extension : QStringLiteral("other");
}

// Wraps the unit so that an exception ends here, after being reported, and does not reach whoever
// awaits the returned task. Callers learn the outcome from the phase and the error kind instead.
QCoro::Task<> SessionImportController::enqueue(std::function<QCoro::Task<>()> unit)
{
    auto guarded = [unit = std::move(unit)]() -> QCoro::Task<> {
        try {
            co_await unit();
        } catch (...) {
            reportImportFailure(QStringLiteral("Serialized import work failed"));
        }
    };
    return m_queue.run(std::move(guarded));
}

QCoro::Task<> SessionImportController::pickAndAnalyze()
{
    // The token is taken at the call, before queueing, so a newer pick outdates an earlier one at
    // once. If two calls take 4 and 5, the run holding 4 stops at its next check.
    const qint64 token = ++m_generation;
    return enqueue([this, token] { return runAnalysis(token); });
}

QCoro::Task<> SessionImportController::importAll()
{
    // This method is no coroutine itself, so the phase is tested at the call, and outside review
    // the caller gets a task with nothing to do.
    if (m_phase != SessionImportPhase::review)
        return []() -> QCoro::Task<> { co_return; }();
    return enqueue([this] { return importAllReviewed(); });
}

QCoro::Task<> SessionImportController::importAllReviewed()
{
    // Tested again because the phase can change while the work waits in the queue: of two quick
    // calls that both passed importAll, the second finds the phase already moved on and writes
    // nothing twice.
    if (m_phase != SessionImportPhase::review)
        co_return;
    // Set before the first suspension, so that a reset arriving during a write is refused.
    m_phase = SessionImportPhase::importing;
    m_importedCount = 0;
    notifyListeners();
    int needsTrack = 0;
    int needsStart = 0;
    int leftOut = 0;
    // Each item counts under the first reason that applies: one with neither a track nor a start
    // time adds to needsTrack alone.
    for (const auto &item : m_items) {
        if (!item->hasStartFinishTrack())
            ++needsTrack;
        else if (!item->startedAt())
            ++needsStart;
        else if (!item->included)
            ++leftOut;
    }
    sessionImportLog().debug(QStringLiteral("Importing reviewed sessions"),
                             Json{{"reviewed", m_items.size()},
                                  {"willImport", importTotal()},
                                  {"skippedNeedsTrack", needsTrack},
                                  {"skippedNeedsStartTime", needsStart},
                                  {"skippedLeftOut", leftOut}});
    // Copied once, so a car chosen through selectCar during a write does not split the batch
    // between two cars.
    const std::optional<TrackCar> car = m_selectedCar;
    // The batch stays as it is while the import runs: reset refuses to act meanwhile.
    const QList<SessionImportItemPtr> items = m_items;
    try {
        // The list is a copy but the items are shared, so canImport() and included are read when
        // an item's turn comes, not when the import starts.
        for (const auto &item : items) {
            if (!item->canImport() || !item->included)
                continue;
            // The session is copied by value before the temporary pointer from
            // applyImportChannelMapping goes away, so mapped stays valid across the await below.
            const ParsedImportSession mapped = item->channelMapping.isEmpty()
                ? *item->session
                : *applyImportChannelMapping(item->session, item->channelMapping);
            if (!item->channelMapping.isEmpty()) {
                qint64 outOfRange = 0;
                for (const auto &w : mapped.warnings) {
                    // A warning without a count adds 0: counts of 12 and 3 plus one without a
                    // count log as 15.
                    if (w.kind == ImportWarningKind::mappedValuesOutOfRange)
                        outOfRange += w.count.value_or(0);
                }
                sessionImportLog().info(QStringLiteral("Importing with manual channel mapping"),
                                        Json{{"source", importSourceAppId(mapped.sourceApp)},
                                             {"mapping", item->channelMapping.debugDescription()},
                                             {"hasObd", mapped.hasObd()},
                                             {"hasHeartRate", mapped.canonicalSeriesFor(QStringLiteral("heart_rate")) != nullptr},
                                             {"canonicalSeries", mapped.canonicalSeries.size()},
                                             {"extraChannels", mapped.extraChannels.size()},
                                             {"outOfRangeReadings", outOfRange}});
            }
            ImportSessionRequest request;
            request.session = mapped;
            // The optional is read without a test, so canImport() must hold only for an item that
            // has a track.
            request.track = *item->track;
            request.carId = car ? car->id : QStringLiteral("imported");
            // Stored in no one's language: screens show it in the reader's.
            request.carName = car ? car->name : QStringLiteral("Imported");
            // A garage may hold a ceiling no session's int field can: such a car gets the default.
            request.carMaxRpm = car && car->maxRpm <= std::numeric_limits<int>::max() ? static_cast<int>(car->maxRpm) : 8000;
            request.forwardGearCount = car ? car->forwardGearCount : 6;
            request.vehicleType = car ? car->vehicleType : VehicleType::car;
            request.coastProfile = car ? car->coastProfile : CoastProfile();
            request.startedAtOverride = item->startedAtOverride;
            request.importFingerprint = item->fingerprint;
            auto writing = m_writer.importSession(std::move(request));
            item->importedSummary = co_await writing;
            // Raised once the write has finished, so after a failure the count tells how many
            // sessions were stored before it.
            ++m_importedCount;
        }
        sessionImportLog().info(QStringLiteral("Imported sessions"), Json{{"count", m_importedCount}});
        m_phase = SessionImportPhase::complete;
    } catch (...) {
        // One failed write ends the whole batch. Sessions written before it are not undone here,
        // and the items after it are not attempted.
        const bool diskFull = isDiskFullImportFailure(std::current_exception());
        const Json fields{{"diskFull", diskFull},
                          {"importedCount", m_importedCount},
                          {"importTotal", importTotal()},
                          {"error", ErrorInfo::current().typeName}};
        // A full disk is the user's to mend, no fault to report: the log says it, as the page does.
        if (diskFull)
            sessionImportLog().warning(QStringLiteral("Session import failed"), fields);
        else
            reportImportFailure(QStringLiteral("Session import failed"), fields);
        m_phase = SessionImportPhase::failed;
        m_errorKind = diskFull ? SessionImportErrorKind::diskFull : SessionImportErrorKind::importFailed;
    }
    notifyListeners();
}

// Empties the batch but keeps the loaded tracks, the cars and the selected car. It does not
// notify, so that runAnalysis and reset can finish their own changes first.
void SessionImportController::clearBatch()
{
    m_phase = SessionImportPhase::idle;
    m_items.clear();
    m_warnings.clear();
    m_errorKind.reset();
    m_importedCount = 0;
}

void SessionImportController::reset()
{
    if (m_phase == SessionImportPhase::importing) {
        sessionImportLog().info(QStringLiteral("Import reset deferred: an import is running."));
        return;
    }
    // Outdates a running or queued analysis, which would otherwise go on adding items to the batch
    // cleared below. This does not wait for the queue.
    ++m_generation;
    clearBatch();
    notifyListeners();
}

QCoro::Task<> SessionImportController::runAnalysis(qint64 token)
{
    // A newer pick or a reset came while this run was queued, so it leaves before touching the
    // batch that now counts.
    if (token != m_generation)
        co_return;
    clearBatch();
    m_phase = SessionImportPhase::loading;
    notifyListeners();
    // Shared by reference with analyze, which updates the stage as it goes, so the catch block
    // below can report how far the work got.
    Json progress{{"stage", "obtain_files"}};
    try {
        auto picking = m_pick();
        std::optional<QList<PickedImportBytes>> picked = co_await picking;
        // The picker may stay open for a long time, so the token is tested again before its answer
        // is used.
        if (token != m_generation)
            co_return;
        // No answer and an empty list are both treated as a cancelled pick: back to idle, with no
        // error kind set.
        if (!picked || picked->isEmpty()) {
            m_phase = SessionImportPhase::idle;
            notifyListeners();
            co_return;
        }
        qint64 bytes = 0;
        for (const auto &file : *picked)
            bytes += file.bytes.size();
        progress["inputFiles"] = picked->size();
        progress["inputBytes"] = bytes;
        // The exchange leaves an empty list behind, so this frame does not hold on to the file
        // bytes while the analysis runs.
        auto analysis = analyze(std::exchange(*picked, {}), progress, token);
        co_await analysis;
        // analyze sets the final phase without notifying, so listeners hear of it here, unless a
        // newer run or a reset has taken over.
        if (token == m_generation)
            notifyListeners();
    } catch (...) {
        reportImportFailure(QStringLiteral("Import analysis failed"), progress);
        m_phase = SessionImportPhase::failed;
        m_errorKind = SessionImportErrorKind::readFailed;
        notifyListeners();
    }
}

// Lists the stored sessions that are not hidden for the account, so a new file matching a hidden
// one is not flagged by the library check. If the library can't be read, the list is empty and the
// import goes on with just the comparison inside the batch.
QCoro::Task<QList<SessionRecordingSummary>> SessionImportController::existingSessionsForDuplicateCheck()
{
    QList<SessionRecordingSummary> visible;
    try {
        auto loading = m_sink->loadSessions();
        for (const auto &session : co_await loading) {
            if (!session.accountHidden)
                visible.append(session);
        }
    } catch (...) {
        reportImportFailure(QStringLiteral("Import duplicate check could not read the library"));
        // Drops a partly filled list, so a failure halfway gives the same result as one at the
        // start.
        visible.clear();
    }
    co_return visible;
}

QCoro::Task<> SessionImportController::analyze(QList<PickedImportBytes> picked, Json &progress, qint64 token)
{
    progress["stage"] = "group_candidates";
    QList<PickedImportCandidate> candidates = groupPickedImportBytes(picked);
    // The candidates carry the files from here, so the list is let go before the long awaits
    // below.
    picked.clear();
    progress["candidates"] = candidates.size();
    sessionImportLog().info(QStringLiteral("Starting import analysis"), progress);

    // Each stage name is written before its work begins, so that a thrown error is reported under
    // the step that raised it.
    progress["stage"] = "load_catalog";
    auto loadingTracks = m_loadTracks();
    m_tracks = co_await loadingTracks;
    progress["stage"] = "load_cars";
    auto loadingCars = m_loadCars();
    m_cars = co_await loadingCars;
    // The first car is preselected. With none, the selection is empty and importAllReviewed falls
    // back to its default car values.
    m_selectedCar = m_cars.isEmpty() ? std::nullopt : std::optional<TrackCar>(m_cars.first());
    progress["stage"] = "load_existing_sessions";
    auto loadingExisting = existingSessionsForDuplicateCheck();
    const QList<SessionRecordingSummary> existing = co_await loadingExisting;

    for (qsizetype i = 0; i < candidates.size(); ++i) {
        // Tested once per candidate, so an outdated run stops after the file in hand and does not
        // parse the rest.
        if (token != m_generation)
            co_return;
        auto &candidate = candidates[i];
        progress["stage"] = "parse_candidate";
        progress["candidateIndex"] = i;
        progress["candidateBytes"] = candidate.totalBytes();
        // progress is reused for each candidate. Without this, a parse failure in the second file
        // would be reported with the sample counts of the first.
        for (const char *key : {"source", "samples", "extraChannels", "canonicalSeries", "hasStartTime"})
            progress.erase(key);

        ParsedImportSessionPtr session;
        ImportParseRefusal refusal;
        bool tooLarge = false;
        try {
            // The files move into the job, yet names() is read from the candidate afterwards, so
            // takeFiles() has to leave the names in place.
            auto parse = [files = candidate.takeFiles()]() mutable { return parseTransferredImportCandidate(std::move(files)); };
            auto parsing = runOnWorker(std::move(parse));
            ParsedImportCandidate parsed = co_await parsing;
            session = std::move(parsed.session);
            refusal = std::move(parsed.refusal);
        } catch (const ImportTooLargeError &) {
            // Kept apart in a flag, because a failure of either kind leaves session null and this
            // one needs its own warning.
            tooLarge = true;
            reportImportFailure(QStringLiteral("Import candidate is too large"), progress);
        } catch (...) {
            reportImportFailure(QStringLiteral("Import candidate parse failed"), progress);
        }
        const QString names = joinedNames(candidate.names());
        if (tooLarge) {
            m_warnings.append(ImportWarning{ImportWarningKind::fileTooLarge, std::nullopt, names});
            continue;
        }
        // Reached both when the parsers refused the file and when parsing threw. After a throw,
        // refusal still has its default value, so the warning carries no details from a parser.
        if (!session) {
            QStringList extensions;
            for (const auto &name : candidate.names())
                extensions.append(extensionForLog(name));
            Json fields = progress;
            fields["extensions"] = extensions.join(QLatin1Char(','));
            sessionImportLog().debug(QStringLiteral("Import candidate not recognised"), fields);
            ImportWarning unrecognised{ImportWarningKind::unrecognisedFile, std::nullopt, names};
            unrecognised.formatsTried = refusal.formatsTried;
            unrecognised.refusal = refusal.reason;
            m_warnings.append(unrecognised);
            continue;
        }
        progress["source"] = importSourceAppId(session->sourceApp);
        progress["samples"] = session->samples.size();
        progress["extraChannels"] = session->extraChannels.size();
        QStringList seriesIds;
        for (const auto &series : session->canonicalSeries)
            seriesIds.append(series.id);
        if (!seriesIds.isEmpty())
            progress["canonicalSeries"] = seriesIds.join(QLatin1Char(','));
        progress["hasStartTime"] = session->metadata.startedAt.has_value();
        {
            // Lists each warning kind once: a session with three warnings of two kinds logs two
            // names.
            QStringList kinds;
            for (const auto &warning : session->warnings) {
                const QString kind = importWarningKindName(warning.kind);
                if (!kinds.contains(kind))
                    kinds.append(kind);
            }
            Json fields = progress;
            fields["warnings"] = kinds.join(QLatin1Char(','));
            sessionImportLog().debug(QStringLiteral("Parsed import candidate"), fields);
        }
        // Added before the GPS test, so the parser's warnings are shown even for a session that is
        // then left out.
        m_warnings.append(session->warnings);
        if (!session->hasGps()) {
            m_warnings.append(ImportWarning{ImportWarningKind::noGpsData, std::nullopt, names});
            continue;
        }

        progress["stage"] = "match_track";
        // Boundaries enclose laps, so six of them mean five laps and a single one means 0. No
        // boundaries means the count is unknown, which the empty case keeps apart from a count of
        // -1.
        const std::optional<int> sourceLaps = session->lapBoundariesMs.isEmpty()
            ? std::nullopt
            : std::optional<int>(static_cast<int>(session->lapBoundariesMs.size()) - 1);
        auto item = std::make_shared<SessionImportItem>();
        item->session = session;
        // Each reads only the session: worked out side by side. A fingerprint failure belongs to
        // the duplicate check's stage, so it is raised once that stage is set.
        std::exception_ptr fingerprintFailure;
        // The parts write to different fields of item and to one exception pointer, so they need
        // no lock. They capture locals by reference, so the call must not return before the parts
        // are done.
        runParallelParts(3, [&](int part) {
            if (part == 0) {
                item->trackMatch = resolveTrackCandidates(m_tracks, session->samples, sourceLaps, session->metadata.trackName);
            } else if (part == 1) {
                try {
                    item->fingerprint = importFingerprintFor(*session);
                } catch (...) {
                    fingerprintFailure = std::current_exception();
                }
            } else {
                item->channels = describeImportChannels(*session);
            }
        });

        progress["stage"] = "check_duplicate";
        if (fingerprintFailure)
            std::rethrow_exception(fingerprintFailure);
        if (const auto found = findImportDuplicate(existing, item->fingerprint, *session)) {
            item->duplicate = found->match;
        } else {
            // m_items holds just the earlier candidates here, as this one is appended further
            // down. With the same log picked twice, the first copy stays unmarked by this loop and
            // the second becomes a batch duplicate.
            for (const auto &earlier : m_items) {
                if (importFingerprintsMatch(earlier->fingerprint, item->fingerprint)) {
                    item->duplicate = ImportDuplicateMatch::batch;
                    break;
                }
            }
        }
        if (item->duplicate) {
            sessionImportLog().info(QStringLiteral("Import candidate is already in the library"),
                                    Json{{"candidateIndex", i},
                                         {"source", importSourceAppId(session->sourceApp)},
                                         {"match", importDuplicateMatchName(*item->duplicate)},
                                         {"fingerprintVersion", "v2"}});
        }
        // Without a selected match the track stays empty, until selectTrack sets one.
        if (item->trackMatch.selected)
            item->track = item->trackMatch.selected->track;
        // A duplicate stays in the list but starts left out; setIncluded can bring it back.
        item->included = !item->duplicate;
        m_items.append(item);
    }
    // The last candidate may have been outdated while it was parsed, after the check at the top of
    // its round, so the phase is not touched before this test.
    if (token != m_generation)
        co_return;
    progress["stage"] = "complete";
    sessionImportLog().info(QStringLiteral("Analysed import candidates"),
                            Json{{"candidates", candidates.size()}, {"sessions", m_items.size()}});
    if (m_items.isEmpty()) {
        m_phase = SessionImportPhase::failed;
        m_errorKind = SessionImportErrorKind::noImportableSessions;
    } else {
        m_phase = SessionImportPhase::review;
        // Scheduled after the loop, when the batch is full and the run is known to be current.
        // runLapPreview drops a result whose item is not in m_items.
        for (const auto &item : m_items)
            scheduleLapPreview(item);
    }
}

void SessionImportController::scheduleLapPreview(const SessionImportItemPtr &item)
{
    // Without a start/finish line there are no laps to time. The test also covers the two
    // dereferences of the track and its line below.
    if (!item->hasStartFinishTrack())
        return;
    // Notes which inputs this preview is based on. Whoever changes the track or the mapping must
    // raise the revision before calling, or an older preview still running would pass for the new
    // one.
    const quint64 revision = item->lapInputsRevision;
    const TestTrack track = *item->track;
    ImportLapPreviewInput input;
    try {
        const ParsedImportSessionPtr session = item->channelMapping.isEmpty()
            ? item->session
            : applyImportChannelMapping(item->session, item->channelMapping);
        input = ImportLapPreviewInput::fromSession(*session, *track.startFinishLine);
    } catch (...) {
        // A failure here costs just the preview: the item stays in the review and the phase is
        // unchanged.
        reportImportFailure(QStringLiteral("Import lap preview failed"),
                            Json{{"source", importSourceAppId(item->session->sourceApp)}, {"trackId", track.id}});
        return;
    }
    // Fire and forget: the task's frame holds its arguments, and the weak guard stops a late
    // preview from touching a controller that is gone.
    runLapPreview(std::weak_ptr<bool>(m_alive), item, revision, track, std::move(input));
}

// Takes its arguments by value because nobody awaits the task: references to the caller's locals
// would dangle after the first suspension. The shared pointer keeps the item alive even if the
// batch is cleared meanwhile.
QCoro::Task<> SessionImportController::runLapPreview(std::weak_ptr<bool> alive, SessionImportItemPtr item,
                                                     quint64 revision, TestTrack track, ImportLapPreviewInput input)
{
    const QString source = importSourceAppId(item->session->sourceApp);
    std::optional<ImportLapPreview> preview;
    try {
        auto running = m_runLapPreview(std::move(input));
        preview = co_await running;
    } catch (...) {
        if (!alive.expired())
            reportImportFailure(QStringLiteral("Import lap preview failed"), Json{{"source", source}, {"trackId", track.id}});
        co_return;
    }
    // alive comes first, because the tests after it read members of the controller. The revision
    // test drops outdated results: a preview started at revision 2 is discarded if the mapping has
    // since raised it to 3, whose own preview follows.
    if (alive.expired() || isDisposed() || !m_items.contains(item) || item->lapInputsRevision != revision)
        co_return;
    item->lapPreview = std::move(preview);
    // Stored with the result, so that comparing it with lapInputsRevision shows whether the
    // preview still fits the item's inputs.
    item->lapPreviewRevision = revision;
    Json fields{{"source", source},
                {"trackId", track.id},
                {"layoutId", track.layoutId.value_or(QString())},
                {"quintrelLaps", item->lapPreview->timedLapCount()}};
    if (const auto &comparison = item->lapPreview->comparison) {
        fields["sourceLaps"] = comparison->sourceLapCount;
        fields["matchedLaps"] = comparison->matchedLapCount();
        const auto largest = comparison->largestDeltaMs();
        // With no largest difference the field is logged as JSON null, which can't be mistaken for
        // a difference of 0 ms.
        fields["largestDeltaMs"] = largest ? Json(*largest) : Json();
    }
    sessionImportLog().debug(QStringLiteral("Import lap preview"), fields);
    notifyListeners();
}

void SessionImportController::setIncluded(qsizetype index, bool included)
{
    // An unchanged value returns here too, so listeners are not notified for nothing.
    if (index < 0 || index >= m_items.size() || m_items[index]->included == included)
        return;
    auto &item = *m_items[index];
    item.included = included;
    sessionImportLog().info(QStringLiteral("Import item inclusion changed"),
                            Json{{"candidateIndex", index},
                                 {"included", included},
                                 {"duplicate", item.duplicate ? importDuplicateMatchName(*item.duplicate) : QStringLiteral("none")}});
    notifyListeners();
}

void SessionImportController::setChannelMapping(qsizetype index, const ImportChannelMapping &mapping)
{
    if (index < 0 || index >= m_items.size())
        return;
    auto &item = *m_items[index];
    item.channelMapping = mapping;
    // Raised after the mapping is stored and before the preview is scheduled, so the new preview
    // carries the new number and one still running is outdated.
    ++item.lapInputsRevision;
    scheduleLapPreview(m_items[index]);
    sessionImportLog().info(QStringLiteral("Import channel mapping set"),
                            Json{{"candidateIndex", index},
                                 {"source", importSourceAppId(item.session->sourceApp)},
                                 {"mapping", mapping.debugDescription()}});
    notifyListeners();
}

// Finds the item by identity, not by index: if the batch was replaced while the time was being
// chosen, an index could point at another session. No preview is scheduled, as the revision covers
// just the track and the channel mapping.
void SessionImportController::setStartedAt(const SessionImportItemPtr &item, const QDateTime &startedAt)
{
    const qsizetype index = m_items.indexOf(item);
    if (index < 0) {
        sessionImportLog().debug(QStringLiteral("Import start time dropped: the batch was replaced"));
        return;
    }
    item->startedAtOverride = startedAt;
    sessionImportLog().info(QStringLiteral("Import start time set"),
                            Json{{"candidateIndex", index},
                                 {"source", importSourceAppId(item->session->sourceApp)},
                                 {"fileHadStart", item->session->metadata.startedAt.has_value()}});
    notifyListeners();
}

// Replaces the proposed or earlier track and outdates the preview made for it. If the new track
// has no start/finish line, no preview is started and the old one stays, recognisable by its lower
// revision.
void SessionImportController::selectTrack(qsizetype index, const TestTrack &track)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items[index]->track = track;
    ++m_items[index]->lapInputsRevision;
    scheduleLapPreview(m_items[index]);
    notifyListeners();
}

// Applies to the whole batch at the next import and needs no new previews, since their input is
// built from the session and the start/finish line. A later analysis selects the first car again.
void SessionImportController::selectCar(const TrackCar &car)
{
    m_selectedCar = car;
    notifyListeners();
}

} // namespace quintrel
