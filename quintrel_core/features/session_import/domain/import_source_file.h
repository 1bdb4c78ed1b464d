#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace quintrel {

// One picked file: its text, or the file's bytes with the text's encoding decided, so that a
// long log is read line by line and never held as UTF-16 whole.
struct ImportSourceFile {
    QString name; // with extension, without folder
    QString text;
    // When not empty, the file's content after any byte order mark, and `text` is empty.
    QByteArray bytes;
    // How `bytes` decode: strict UTF-8, or Latin-1 where that fails (older loggers).
    bool bytesAreUtf8 = true;

    // Strict UTF-8 after an optional byte order mark, Latin-1 when that fails; the same text as
    // decodeImportText gives, decoded as it is read. UTF-16 (with its mark, or plain ASCII text
    // without one) is taken as its UTF-8.
    static ImportSourceFile fromBytes(QString name, const QByteArray &bytes);

    QString normalizedName() const { return name.toLower(); }
    // The whole text, decoded now when the file holds bytes.
    QString decodedText() const;
    // The first `chars` UTF-16 units of the text (all of it when shorter).
    QString head(qsizetype chars) const;
    // The text's length in UTF-16 units.
    qsizetype textSize() const;
    // textSize() > limit, without counting a file whose bytes cannot decode to more units.
    bool textSizeExceeds(qsizetype limit) const;
    // Lets go of the content once a reader no longer needs it.
    void release()
    {
        text = QString();
        bytes = QByteArray();
    }
    bool operator==(const ImportSourceFile &) const = default;
};

// The files that form one session to import.
struct ImportCandidate {
    QList<ImportSourceFile> files;
    bool operator==(const ImportCandidate &) const = default;
};

// Strict UTF-8 after an optional byte order mark; Latin-1 when that fails; UTF-16 as
// ImportSourceFile::fromBytes takes it.
QString decodeImportText(const QByteArray &bytes);

// One line of a file's bytes (no line break in it) as text, into `out`: the file's first line
// keeps the decoder's start-of-text rules, so lines decoded one by one join to the whole text.
void decodeImportLine(QByteArrayView line, bool utf8, bool firstLine, QString &out);

} // namespace quintrel
