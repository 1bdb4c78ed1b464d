#pragma once

#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

#include <QtCore/QList>

#include <memory>

namespace quintrel {

// Why no reader took a candidate: the formats whose readers tried it, best first (every format
// the registry reads when none recognised it), and the best reader's refusal.
struct ImportParseRefusal {
    QStringList formatsTried;
    bool anyRecognised = false;
    std::optional<QString> reason;
    bool operator==(const ImportParseRefusal &) const = default;
};

// Asks every reader how sure it is that the files are its format and parses with the most
// confident one, falling back to the next when a reader refuses.
class SessionImportParserRegistry {
public:
    // Detection sees at most this much of each file.
    static constexpr qsizetype kDetectionHeadChars = 65'536;
    // Text logs longer than this are refused before any reader sees them: ten hours of 25 Hz
    // data in most of these formats stay below it. A text log is read from its bytes line by line
    // into the sample columns, within four times its size and 100 MB of memory; a reader refuses,
    // by its row count before any row is read, a log whose session would not fit that.
    static constexpr qsizetype kMaxTextChars = 256LL << 20;

    explicit SessionImportParserRegistry(QList<std::shared_ptr<const SessionImportParser>> parsers);
    // The seven readers in the order that breaks ties.
    static SessionImportParserRegistry standard();

    QList<ParserMatch> detect(const ImportCandidate &candidate) const;
    // The best reader's session with heart rate bound, or none when no reader takes the files,
    // then with the reasons in `refusal` when one is given. A file over the size limit fails
    // with ImportParseException.
    ParsedImportSessionPtr parseBest(const ImportCandidate &candidate, ImportParseRefusal *refusal = nullptr) const;
    // The same over texts handed over, which the chosen reader may empty as it reads them.
    ParsedImportSessionPtr parseBest(ImportCandidate &&candidate, ImportParseRefusal *refusal = nullptr) const;

    const QList<std::shared_ptr<const SessionImportParser>> &parsers() const { return parsers_; }

private:
    QList<std::shared_ptr<const SessionImportParser>> parsers_;
};

} // namespace quintrel
