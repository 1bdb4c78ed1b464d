#include "quintrel_core/platform/sqlite/sqlite_wal_write_buffer.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace quintrel {

namespace {

constexpr int kFrameHeaderBytes = 24;
constexpr int kLogHeaderBytes = 32;
// A commit larger than this goes to the file in several writes. The unix layer writes the
// count modulo 128 KiB and takes a short write for a full disk, so every write stays below it.
constexpr sqlite3_int64 kBufferLimit = 120 * 1024;

// A log file: the frames written since the last flush, contiguous from `start`, then the
// file of the layer below.
struct LogFile {
    sqlite3_file base;
    sqlite3_file *below;
    char *bytes;
    sqlite3_int64 size;
    sqlite3_int64 capacity;
    sqlite3_int64 start;
    sqlite3_int64 pageAt; // where the page of the last frame header goes; -1 when none is due
    bool commitFrame;      // that header ends a transaction
};

constexpr size_t kBelowOffset = (sizeof(LogFile) + 15) & ~size_t(15);

sqlite3_vfs *belowVfs(sqlite3_vfs *vfs) { return static_cast<sqlite3_vfs *>(vfs->pAppData); }
LogFile *logFile(sqlite3_file *file) { return reinterpret_cast<LogFile *>(file); }

// On failure the bytes stay, so that a later call writes them or reports the failure again:
// a transaction never goes on without frames it already wrote.
int flush(LogFile *f)
{
    if (f->size == 0)
        return SQLITE_OK;
    const int rc = f->below->pMethods->xWrite(f->below, f->bytes, static_cast<int>(f->size), f->start);
    if (rc == SQLITE_OK)
        f->size = 0;
    return rc;
}

bool append(LogFile *f, const void *data, int amount, sqlite3_int64 offset)
{
    if (f->size == 0)
        f->start = offset;
    const sqlite3_int64 needed = f->size + amount;
    if (needed > f->capacity) {
        const sqlite3_int64 capacity = kBufferLimit;
        auto *grown = static_cast<char *>(sqlite3_realloc64(f->bytes, static_cast<sqlite3_uint64>(capacity)));
        if (!grown)
            return false;
        f->bytes = grown;
        f->capacity = capacity;
    }
    std::memcpy(f->bytes + f->size, data, static_cast<size_t>(amount));
    f->size = needed;
    return true;
}

int logWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    LogFile *f = logFile(file);
    if (f->size > 0 && (offset != f->start + f->size || f->size + amount > kBufferLimit)) {
        if (const int rc = flush(f); rc != SQLITE_OK)
            return rc;
    }
    if (amount > kBufferLimit || !append(f, data, amount, offset)) {
        if (const int rc = flush(f); rc != SQLITE_OK)
            return rc;
        f->pageAt = -1;
        return f->below->pMethods->xWrite(f->below, data, amount, offset);
    }
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (amount == kFrameHeaderBytes) {
        // Bytes 4 to 7 of a frame header give the database's size after a commit, 0 otherwise.
        f->pageAt = offset + kFrameHeaderBytes;
        f->commitFrame = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
        return SQLITE_OK;
    }
    if (offset == f->pageAt) {
        f->pageAt = -1;
        return f->commitFrame ? flush(f) : SQLITE_OK;
    }
    f->pageAt = -1;
    if (offset == 0 && amount == kLogHeaderBytes)
        return SQLITE_OK;
    // A write of no known shape reaches the file at once.
    return flush(f);
}

int logClose(sqlite3_file *file)
{
    LogFile *f = logFile(file);
    const int flushed = flush(f);
    const int closed = f->below->pMethods->xClose(f->below);
    sqlite3_free(f->bytes);
    f->bytes = nullptr;
    return flushed != SQLITE_OK ? flushed : closed;
}

int logRead(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    LogFile *f = logFile(file);
    if (const int rc = flush(f); rc != SQLITE_OK)
        return rc;
    return f->below->pMethods->xRead(f->below, data, amount, offset);
}

int logTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    LogFile *f = logFile(file);
    if (const int rc = flush(f); rc != SQLITE_OK)
        return rc;
    return f->below->pMethods->xTruncate(f->below, size);
}

int logSync(sqlite3_file *file, int flags)
{
    LogFile *f = logFile(file);
    if (const int rc = flush(f); rc != SQLITE_OK)
        return rc;
    return f->below->pMethods->xSync(f->below, flags);
}

int logFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    LogFile *f = logFile(file);
    if (const int rc = flush(f); rc != SQLITE_OK)
        return rc;
    return f->below->pMethods->xFileSize(f->below, size);
}

int logLock(sqlite3_file *file, int level) { return logFile(file)->below->pMethods->xLock(logFile(file)->below, level); }
int logUnlock(sqlite3_file *file, int level) { return logFile(file)->below->pMethods->xUnlock(logFile(file)->below, level); }
int logCheckReservedLock(sqlite3_file *file, int *out)
{
    return logFile(file)->below->pMethods->xCheckReservedLock(logFile(file)->below, out);
}
int logFileControl(sqlite3_file *file, int op, void *arg)
{
    return logFile(file)->below->pMethods->xFileControl(logFile(file)->below, op, arg);
}
int logSectorSize(sqlite3_file *file) { return logFile(file)->below->pMethods->xSectorSize(logFile(file)->below); }
int logDeviceCharacteristics(sqlite3_file *file)
{
    return logFile(file)->below->pMethods->xDeviceCharacteristics(logFile(file)->below);
}

// Version 1: SQLite maps neither shared memory nor pages of a log file.
const sqlite3_io_methods kLogMethods = {
    1, logClose, logRead, logWrite, logTruncate, logSync, logFileSize, logLock, logUnlock, logCheckReservedLock,
    logFileControl, logSectorSize, logDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int vfsOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    sqlite3_vfs *below = belowVfs(vfs);
    // Every other file is the layer below's own, in the same memory.
    if (!(flags & SQLITE_OPEN_WAL))
        return below->xOpen(below, name, file, flags, outFlags);
    LogFile *f = new (file) LogFile{};
    f->below = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kBelowOffset);
    f->pageAt = -1;
    std::memset(f->below, 0, static_cast<size_t>(below->szOsFile));
    const int rc = below->xOpen(below, name, f->below, flags, outFlags);
    // SQLite closes a file whose methods are set, also after a failed open.
    f->base.pMethods = f->below->pMethods ? &kLogMethods : nullptr;
    return rc;
}

int vfsDelete(sqlite3_vfs *vfs, const char *name, int syncDir) { return belowVfs(vfs)->xDelete(belowVfs(vfs), name, syncDir); }
int vfsAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    return belowVfs(vfs)->xAccess(belowVfs(vfs), name, flags, out);
}
int vfsFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    return belowVfs(vfs)->xFullPathname(belowVfs(vfs), name, size, out);
}
void *vfsDlOpen(sqlite3_vfs *vfs, const char *name) { return belowVfs(vfs)->xDlOpen(belowVfs(vfs), name); }
void vfsDlError(sqlite3_vfs *vfs, int size, char *out) { belowVfs(vfs)->xDlError(belowVfs(vfs), size, out); }
void (*vfsDlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void)
{
    return belowVfs(vfs)->xDlSym(belowVfs(vfs), handle, symbol);
}
void vfsDlClose(sqlite3_vfs *vfs, void *handle) { belowVfs(vfs)->xDlClose(belowVfs(vfs), handle); }
int vfsRandomness(sqlite3_vfs *vfs, int size, char *out) { return belowVfs(vfs)->xRandomness(belowVfs(vfs), size, out); }
int vfsSleep(sqlite3_vfs *vfs, int microseconds) { return belowVfs(vfs)->xSleep(belowVfs(vfs), microseconds); }
int vfsCurrentTime(sqlite3_vfs *vfs, double *out) { return belowVfs(vfs)->xCurrentTime(belowVfs(vfs), out); }
int vfsGetLastError(sqlite3_vfs *vfs, int size, char *out) { return belowVfs(vfs)->xGetLastError(belowVfs(vfs), size, out); }
int vfsCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out)
{
    return belowVfs(vfs)->xCurrentTimeInt64(belowVfs(vfs), out);
}

sqlite3_vfs *registerVfs()
{
    sqlite3_vfs *below = sqlite3_vfs_find(nullptr);
    if (!below)
        return nullptr;
    static sqlite3_vfs vfs{};
    vfs.iVersion = below->iVersion >= 2 ? 2 : 1;
    vfs.szOsFile = static_cast<int>(kBelowOffset) + below->szOsFile;
    vfs.mxPathname = below->mxPathname;
    vfs.zName = "quintrel-wal-write-buffer";
    vfs.pAppData = below;
    vfs.xOpen = vfsOpen;
    vfs.xDelete = vfsDelete;
    vfs.xAccess = vfsAccess;
    vfs.xFullPathname = vfsFullPathname;
    vfs.xDlOpen = vfsDlOpen;
    vfs.xDlError = vfsDlError;
    vfs.xDlSym = vfsDlSym;
    vfs.xDlClose = vfsDlClose;
    vfs.xRandomness = vfsRandomness;
    vfs.xSleep = vfsSleep;
    vfs.xCurrentTime = vfsCurrentTime;
    vfs.xGetLastError = vfsGetLastError;
    if (vfs.iVersion >= 2)
        vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK)
        return nullptr;
    return &vfs;
}

} // namespace

const char *sqliteWalWriteBufferVfs()
{
    static sqlite3_vfs *const vfs = registerVfs();
    return vfs ? vfs->zName : nullptr;
}

} // namespace quintrel
