/*
 * Answers a camera's HTTP requests on a loopback port from a list of files held in memory. A
 * request enters handle, which records its path and picks the answer by path: mediaList for the
 * listing, download for file bytes, and short replies built in place for the rest. The public
 * faults are looked up while an answer is built, so a test can change them between requests, and
 * some count themselves down as they are used. Files have to be added before a request names them,
 * or the answer is 404.
 */
#include "quintrel_core/tests/support/gopro_stand_in_camera.h"

#include <QtCore/QUrlQuery>

namespace quintrel::testing {

StandInGoProCamera::StandInGoProCamera(TimerService *timers)
{
    LoopbackHttpServerOptions options;
    options.timers = timers;
    // The client's limits decide every stall; the server only closes what is long forgotten.
    options.idleTimeoutMs = 3'600'000;
    options.headTimeoutMs = 3'600'000;
    // The handler keeps a pointer to this camera and runs on whichever thread of control drives
    // the server, so the camera has to stay at one address.
    m_server = std::make_unique<LoopbackHttpServer>(
        [this](HttpServerRequest request) { return handle(std::move(request)); },
        [](const QByteArray &, const QString &) { return qint64(0); }, options);
    // Listening from the start gives the address to whoever is built beside the camera.
    m_listening = m_server->listen(0);
}

// m_server is the last member and so is destroyed first, while the files and faults its handler
// reads still exist.
StandInGoProCamera::~StandInGoProCamera() = default;

bool StandInGoProCamera::listen() { return m_listening; }

QUrl StandInGoProCamera::baseUri() const { return QUrl(m_server->origin()); }

// A byte depends on its absolute offset alone, so a resumed download can be checked against the
// same slice of the whole. Offset 1 gives 2654435761 >> 13 = 324027, whose low byte is 0xBB,
// whether it is read alone or as part of a longer run.
QByteArray StandInGoProCamera::patternBytes(qint64 offset, qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    char *data = bytes.data();
    for (qint64 i = 0; i < length; ++i) {
        const quint64 at = quint64(offset + i);
        data[i] = char((at * 2654435761ULL >> 13) ^ (at >> 20));
    }
    return bytes;
}

void StandInGoProCamera::addFile(StandInCameraFile file)
{
    if (!file.read)
        file.read = [](qint64 offset, qint64 max) { return patternBytes(offset, max); };
    m_files.push_back(std::move(file));
}

void StandInGoProCamera::addPatternFile(
    const QString &folder, const QString &name, qint64 size, Json listedCreated, Json durationSeconds, Json infoCreated)
{
    StandInCameraFile file;
    file.folder = folder;
    file.name = name;
    file.size = size;
    file.listedCreated = std::move(listedCreated);
    file.durationSeconds = std::move(durationSeconds);
    file.infoCreated = std::move(infoCreated);
    addFile(std::move(file));
}

void StandInGoProCamera::addBytesFile(
    const QString &folder, const QString &name, QByteArray bytes, Json listedCreated, Json durationSeconds, Json infoCreated)
{
    // Copies of the reader share this one buffer, which lives on while a download body still holds
    // a reader.
    auto shared = std::make_shared<const QByteArray>(std::move(bytes));
    StandInCameraFile file;
    file.folder = folder;
    file.name = name;
    file.size = shared->size();
    file.read = [shared](qint64 offset, qint64 max) { return shared->mid(offset, max); };
    file.listedCreated = std::move(listedCreated);
    file.durationSeconds = std::move(durationSeconds);
    file.infoCreated = std::move(infoCreated);
    addFile(std::move(file));
}

// Compares with the paths as sent, so a prefix has to be percent-encoded the way the client
// encodes it.
int StandInGoProCamera::countOf(const QByteArray &pathPrefix) const
{
    int count = 0;
    for (const QByteArray &path : requestedPaths)
        count += path.startsWith(pathPrefix) ? 1 : 0;
    return count;
}

HttpServerResponse StandInGoProCamera::mediaList()
{
    // The counter also moves on faulty answers. With a threshold of 1 the first list compares 0 <
    // 1 and is clean; the second compares 1 < 1 and reaches the faults.
    if (m_listsServed++ < faults.listServedBeforeFault)
        return cleanList();
    // Once the count is used up, control falls through to the faults below, and to the clean list
    // if none is set.
    if (faults.listStatus && faults.listStatusTimes > 0) {
        --faults.listStatusTimes;
        return HttpServerResponse::text(*faults.listStatus, "busy");
    }
    if (faults.redirectList) {
        HttpServerResponse response = HttpServerResponse::text(302, "");
        response.headers.emplace_back("Location", "http://192.0.2.1/gopro/media/list");
        return response;
    }
    if (faults.listBody)
        return HttpServerResponse::text(200, *faults.listBody);
    if (faults.anyNonCameraListing)
        return HttpServerResponse::json(200, Json {{"status", "ok"}});
    // The padding is whitespace, so this is still valid JSON with an empty media array; its size
    // is what sets it apart.
    if (faults.oversizedList)
        return HttpServerResponse::text(200, "{\"media\":[" + QByteArray(17 * 1024 * 1024, ' ') + "]}");
    return cleanList();
}

HttpServerResponse StandInGoProCamera::cleanList()
{
    Json media = Json::array();
    std::map<QString, size_t> folderIndex;
    for (const StandInCameraFile &file : m_files) {
        // Maps a folder to its index in media, in order of first appearance. For files in A, B, A
        // the third finds index 0 and joins the first group. An index stays good when push_back
        // moves the elements; a reference would not.
        auto [it, inserted] = folderIndex.emplace(file.folder, media.size());
        if (inserted)
            media.push_back(Json {{"d", toStd(file.folder)}, {"fs", Json::array()}});
        Json entry {{"n", toStd(file.name)}, {"s", file.listedSize.value_or(file.size)}};
        if (!file.listedCreated.is_null())
            entry["cre"] = file.listedCreated;
        if (!file.listedModified.is_null())
            entry["mod"] = file.listedModified;
        if (!file.durationSeconds.is_null())
            entry["dur"] = file.durationSeconds;
        media[it->second]["fs"].push_back(entry);
    }
    return HttpServerResponse::json(200, Json {{"id", "1"}, {"media", media}});
}

HttpServerResponse StandInGoProCamera::download(const HttpServerRequest &request, const StandInCameraFile &file)
{
    // For another file, the faults are blanked for one nested call and then put back, countdowns
    // included. The blank set has no faultyName, so the nesting stops there.
    if (faults.faultyName && *faults.faultyName != file.name) {
        Faults saved = faults;
        faults = Faults {};
        HttpServerResponse clean = download(request, file);
        faults = saved;
        return clean;
    }
    // This answer returns before the range is noted, so rangeHeaders gets no entry for it.
    if (faults.downloadStatus && faults.downloadStatusTimes > 0) {
        --faults.downloadStatusTimes;
        return HttpServerResponse::text(*faults.downloadStatus, "no");
    }
    const QByteArray range = request.header("range");
    rangeHeaders.append(range);
    qint64 start = 0;
    HttpServerResponse response;
    response.contentType = "video/mp4";
    // Takes just the open-ended form. "bytes=1000-" has 11 characters, so mid(6, 4) yields 1000;
    // for a 5000-byte file the header reads "bytes 1000-4999/5000" and 4000 bytes follow. A range
    // with an end, such as "bytes=0-99", gets the whole file.
    if (!range.isEmpty() && !faults.ignoreRange && range.startsWith("bytes=") && range.endsWith('-')) {
        start = range.mid(6, range.size() - 7).toLongLong();
        response.status = 206;
        response.headers.emplace_back("Content-Range",
            faults.contentRange ? *faults.contentRange
                                : "bytes " + QByteArray::number(start) + '-' + QByteArray::number(file.size - 1) + '/'
                    + QByteArray::number(file.size));
    }
    auto source = std::make_shared<HttpResponseBodySource>();
    source->length = std::max<qint64>(0, file.size - start);
    source->closeDelimited = faults.closeDelimited;
    std::optional<qint64> cut;
    // The announced length stays full; the reader just runs dry early. A drop wins over a stall
    // until dropsLeft reaches 0.
    if (faults.dropAfterBytes && faults.dropsLeft > 0) {
        --faults.dropsLeft;
        cut = faults.dropAfterBytes;
    } else if (faults.stallAfterBytes) {
        cut = faults.stallAfterBytes;
        source->holdWhenShort = true;
    }
    // offset and cut count from the start of this body, not of the file. With start 1000 and cut
    // 300, a read of 128 at offset 256 shrinks to 44 bytes from file offset 1256, and the next
    // gets nothing. Capturing by value frees the body from later changes to the files or faults.
    source->read = [read = file.read, start, cut](qint64 offset, qint64 max) -> QByteArray {
        if (cut)
            max = std::min(max, *cut - offset);
        if (max <= 0)
            return {};
        return read(start + offset, max);
    };
    response.bodySource = source;
    return response;
}

QCoro::Task<HttpServerResponse> StandInGoProCamera::handle(HttpServerRequest request)
{
    requestedPaths.append(request.rawPath);
    const QString path = request.path;
    if (path == u"/gopro/media/list")
        co_return mediaList();
    if (path == u"/gopro/camera/control/wired_usb" || path == u"/gopro/media/turbo_transfer")
        co_return HttpServerResponse::json(200, Json::object());
    const QString filePath = request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    // The pointer leads into m_files, which addFile may reallocate. It holds here because nothing
    // is awaited between lookup and use. Of two files with the same folder and name, the first
    // added wins.
    auto fileAt = [&](const QString &key) -> const StandInCameraFile * {
        for (const StandInCameraFile &file : m_files) {
            if (file.folder + u'/' + file.name == key)
                return &file;
        }
        return nullptr;
    };
    if (path == u"/gopro/media/info") {
        // Comes before the lookup, so an unknown file gets this status too, not 404.
        if (faults.infoStatus)
            co_return HttpServerResponse::text(*faults.infoStatus, "no");
        const StandInCameraFile *file = fileAt(filePath);
        if (!file)
            co_return HttpServerResponse::text(404, "no such file");
        // Gives the served size even where listedSize makes the list say otherwise.
        Json info {{"s", file->size}};
        if (!file->infoCreated.is_null())
            info["cre"] = file->infoCreated;
        if (!file->durationSeconds.is_null())
            info["dur"] = file->durationSeconds;
        co_return HttpServerResponse::json(200, info);
    }
    if (path == u"/gopro/media/thumbnail") {
        if (!fileAt(filePath))
            co_return HttpServerResponse::text(404, "no such file");
        co_return HttpServerResponse::text(200, "THUMB:" + filePath.toUtf8());
    }
    if (path.startsWith(u"/videos/DCIM/")) {
        // The prefix is 13 characters long, which leaves "folder/name" as the key. An unknown file
        // drops to the 404 below.
        if (const StandInCameraFile *file = fileAt(path.mid(13)))
            co_return download(request, *file);
    }
    co_return HttpServerResponse::text(404, "not found");
}

} // namespace quintrel::testing
