#pragma once

namespace quintrel {

// The name of a file system layer over SQLite's default one that hands the frames of a
// write-ahead log to the file in one write per commit instead of two writes per page. A commit
// reaches the file before its last frame's write returns, and a transaction's earlier frames
// before anything reads, syncs or measures the log, so a crash of the program loses no commit
// and a reader never sees less than before; every other file passes straight through.
// Registered on first use.
const char *sqliteWalWriteBufferVfs();

} // namespace quintrel
