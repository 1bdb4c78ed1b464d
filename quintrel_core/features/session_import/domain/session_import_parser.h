#pragma once

#include "quintrel_core/features/session_import/domain/import_source_app.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace quintrel {

struct ImportSourceFile;
struct ParsedImportSession;

// A reader's refusal of a file: "<file name>: <short lower-case reason>".
class ImportParseException : public std::runtime_error {
public:
    explicit ImportParseException(const QString &message);
    const QString &message() const { return message_; }
    QString text() const { return QStringLiteral("ImportParseException: ") + message_; }

private:
    QString message_;
};

// A file that would build more than an import may hold: "<file name>: file is too large to
// import", or "<file name>: <reason>" for a reason of its own. Unlike other refusals it is not a
// reason to try the next reader.
class ImportTooLargeError : public ImportParseException {
public:
    explicit ImportTooLargeError(const QString &fileName);
    ImportTooLargeError(const QString &fileName, const QString &reason);
};

struct ParserDetection {
    double confidence = 0.0; // 0 means not this format
    std::optional<QString> reason;

    static ParserDetection none() { return {}; }
    bool operator==(const ParserDetection &) const = default;
};

// A stateless, synchronous reader of one log format.
class SessionImportParser {
public:
    virtual ~SessionImportParser() = default;
    // Sees texts cut to their head; never throws.
    virtual ParserDetection detect(const QList<ImportSourceFile> &files) const = 0;
    // Sees the full texts; throws ImportParseException to refuse.
    virtual ParsedImportSession parse(const QList<ImportSourceFile> &files) const = 0;
    // The same over texts handed over: a reader may empty them once it can no longer refuse, so
    // that a long log's text and its finished samples are not held at once.
    virtual ParsedImportSession parseHandedOver(QList<ImportSourceFile> &files) const;
    virtual ImportSourceApp source() const = 0;
};

struct ParserMatch {
    const SessionImportParser *parser = nullptr;
    ParserDetection detection;
    bool operator==(const ParserMatch &) const = default;
};

} // namespace quintrel
