#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace quintrel {

// One picked file, already decoded to text.
struct ImportSourceFile {
    QString name; // with extension, without folder
    QString text;

    QString normalizedName() const { return name.toLower(); }
    bool operator==(const ImportSourceFile &) const = default;
};

// The files that form one session to import.
struct ImportCandidate {
    QList<ImportSourceFile> files;
    bool operator==(const ImportCandidate &) const = default;
};

} // namespace quintrel
