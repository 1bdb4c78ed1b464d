#pragma once

#include <QtCore/QString>

namespace quintrel::bench_import {

// Makes the long logs, imports each in a child run of `program` ("file" mode) and prints the
// peak figures; 0 when every import completed.
int runImportMemoryBench(const QString &program);

} // namespace quintrel::bench_import
