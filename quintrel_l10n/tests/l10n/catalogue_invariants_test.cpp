/*
 * Checks the message catalogues of the supported languages against each other, against the JSON
 * message files and against tables of expected texts. Most tests walk the catalogues from
 * allCatalogues, read a stored form through textOf, and compare it with its arguments still
 * encoded as slot characters. The JSON files are read from the source tree at run time, so the
 * tests need QUINTREL_SOURCE_DIR to point at it. Two things tie the tests together: the order of
 * the supported locales, and the order of the six plural forms.
 */
#include "quintrel_core/platform/json.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/message_argument_marks.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <set>

namespace quintrel {
namespace {

using l10n::MessageText;

QString textOf(const MessageText &text)
{
    // The UTF-16 units are copied as they stand, so an argument remains a single slot character in
    // the result. Tests that search or compare these texts see slots and not argument names.
    return QString(reinterpret_cast<const QChar *>(text.data), text.size);
}

std::set<int> slotsOf(const MessageText &text)
{
    // An argument is stored as one character, kArgumentSlotBase plus its number, so base + 1 is
    // the second argument. Other characters fall outside the range 0 to kMaxArguments - 1 and are
    // passed over. The set counts an argument once even if the text inserts it twice.
    std::set<int> slots;
    for (qsizetype i = 0; i < text.size; ++i) {
        const int slot = text.data[i] - l10n::kArgumentSlotBase;
        if (slot >= 0 && slot < l10n::kMaxArguments)
            slots.insert(slot);
    }
    return slots;
}

std::vector<std::unique_ptr<AppLocalizations>> allCatalogues()
{
    // The result keeps the order of supportedAppLocales(). Some tests lean on it: English is
    // expected at index 2, and the table of the languages' own names is matched by position.
    std::vector<std::unique_ptr<AppLocalizations>> catalogues;
    for (const AppLocale &locale : supportedAppLocales())
        catalogues.push_back(lookupAppLocalizations(locale));
    return catalogues;
}

// The order has to follow PluralCategory, because these names are looked up both by the index into
// forms and by int(c.form). Index 5, "other", is also where a message without plural forms keeps
// its single text.
const char *kFormNames[] = {"zero", "one", "two", "few", "many", "other"};

TEST(CatalogueInvariants, EveryLanguageHasEveryMessageWithTheSameArguments)
{
    const auto catalogues = allCatalogues();
    // The assertion ends the test if a change in the locale order moves another language to index
    // 2, since the slots below would then be measured against the wrong texts.
    const auto &en = *catalogues[2];
    ASSERT_EQ(en.localeName(), "en");
    for (int i = 0; i < AppLocalizations::messageCount; ++i) {
        const l10n::MessageInfo &info = AppLocalizations::messageInfo(i);
        // Slots are joined over the English forms because one form may put the count in words: a
        // singular "1 file" beside "{count} files" still yields the slot of the count.
        std::set<int> englishSlots;
        for (const MessageText &form : en.entry(i).forms) {
            const auto s = slotsOf(form);
            englishSlots.insert(s.begin(), s.end());
        }
        for (const auto &catalogue : catalogues) {
            const l10n::MessageEntry &entry = catalogue->entry(i);
            const std::string where = catalogue->localeName().toStdString() + " " + info.id;
            // The other form is required of plural messages too. It is the form that later tests
            // read for a message without first asking whether it exists.
            ASSERT_TRUE(entry.form(PluralCategory::other).isDefined()) << where;
            std::set<int> used;
            for (const MessageText &form : entry.forms) {
                for (int slot : slotsOf(form)) {
                    EXPECT_LT(slot, info.argumentCount) << where;
                    used.insert(slot);
                }
            }
            // Every argument English inserts is inserted by every language too; only a
            // plural message's count may be left to the words of a form.
            for (int slot : englishSlots) {
                // pluralArgument is -1 for a message without plural forms and then equals no slot,
                // so such a message has to insert each argument English inserts. In a plural
                // message such as folderAudioImportChunkSummary the count is exempt, but {file} is
                // still required.
                if (slot != entry.pluralArgument) {
                    EXPECT_TRUE(used.count(slot)) << where << " drops " << info.arguments[slot].name;
                }
            }
            if (entry.pluralArgument >= 0) {
                // The index is checked against the argument count before it is used on
                // info.arguments. The count has to be an integer argument, as it is what the
                // plural form is chosen by.
                ASSERT_LT(entry.pluralArgument, info.argumentCount) << where;
                EXPECT_TRUE(info.arguments[entry.pluralArgument].isInteger) << where;
            }
        }
    }
}

TEST(CatalogueInvariants, PluralFormsPerLanguageAreTheRequiredOnes)
{
    QFile file(QString::fromUtf8(QUINTREL_SOURCE_DIR) + "/quintrel_l10n/tests/data/plural_forms.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The table maps a message id to its languages, and each language to null for a single text or
    // to the list of form names it has to define.
    const Json table = parseJson(file.readAll());
    const auto catalogues = allCatalogues();

    std::set<std::string> listed;
    for (const auto &[id, languages] : table.items()) {
        listed.insert(id);
        // An id that no longer exists gives a negative index. Stopping here keeps it from being
        // used to read an entry, and names the stale row of the table.
        const int index = AppLocalizations::indexOfMessage(id);
        ASSERT_GE(index, 0) << id;
        for (const auto &catalogue : catalogues) {
            const std::string code = catalogue->localeName().toStdString();
            const l10n::MessageEntry &entry = catalogue->entry(index);
            const Json &required = languages.at(code);
            if (required.is_null()) {
                EXPECT_EQ(entry.pluralArgument, -1) << code << " " << id << " is a single text";
                continue;
            }
            // Forms are collected from zero to other and vectors compare in order, so the table
            // has to list its names in that order as well. A language with four forms is written
            // "one", "few", "many", "other"; the same names in another order fail.
            std::vector<std::string> defined;
            for (int f = 0; f < 6; ++f) {
                if (entry.forms[f].isDefined())
                    defined.push_back(kFormNames[f]);
            }
            EXPECT_GE(entry.pluralArgument, 0) << code << " " << id;
            EXPECT_EQ(defined, required.get<std::vector<std::string>>()) << code << " " << id;
        }
    }
    // No other message chooses a form in any language.
    for (int i = 0; i < AppLocalizations::messageCount; ++i) {
        // This is the reverse of the loop above: a message that gains plural forms in some
        // language fails here until its id is entered in the table.
        for (const auto &catalogue : catalogues) {
            if (!listed.count(AppLocalizations::messageInfo(i).id)) {
                EXPECT_EQ(catalogue->entry(i).pluralArgument, -1) << AppLocalizations::messageInfo(i).id;
            }
        }
    }
}

// Every form of every language reads as its language file writes it, its placeholders turned
// into argument slots; a form the file leaves out stays undefined.
TEST(CatalogueInvariants, EveryTextReadsAsItsLanguageFileHasIt)
{
    const QString folder = QString::fromUtf8(QUINTREL_SOURCE_DIR) + "/quintrel_l10n/messages/";
    // A file that cannot be opened gives an empty Json. For a catalogue's own file the is_object
    // check below turns that into a failure that names the language.
    const auto readFile = [&](const QString &code) {
        QFile file(folder + code + ".json");
        return file.open(QIODevice::ReadOnly) ? parseJson(file.readAll()).at("messages") : Json();
    };
    const Json english = readFile(QStringLiteral("en"));
    const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    int checked = 0;
    for (const auto &catalogue : allCatalogues()) {
        const Json messages = readFile(catalogue->localeName());
        ASSERT_TRUE(messages.is_object()) << catalogue->localeName().toStdString();
        for (int i = 0; i < AppLocalizations::messageCount; ++i) {
            const std::string id = AppLocalizations::messageInfo(i).id;
            const std::string where = catalogue->localeName().toStdString() + " " + id;
            const Json &value = messages.at(id);
            // Argument names are taken from the English file for the other languages too, and a
            // name's place in "args" is its slot number. With "number" first and "sessions"
            // second, "{sessions}" becomes the character kArgumentSlotBase + 1 wherever a
            // translation puts it.
            QStringList arguments;
            if (const Json &definition = english.at(id); definition.is_object() && definition.contains("args"))
                for (const auto &[name, type] : definition.at("args").items())
                    arguments << QString::fromStdString(name);
            const auto expected = [&](const Json &text) {
                QString out = QString::fromStdString(text.get<std::string>());
                QRegularExpressionMatch match;
                // Each pass replaces the first placeholder left, so the loop ends once none
                // remains. A name that "args" lacks has the index -1 and becomes the character
                // just below the slots, which stands for no argument.
                while ((match = placeholder.match(out)).hasMatch())
                    out.replace(match.capturedStart(), match.capturedLength(),
                        QChar(char16_t(l10n::kArgumentSlotBase + arguments.indexOf(match.captured(1)))));
                return out;
            };
            const l10n::MessageEntry entry = catalogue->entry(i);
            for (int f = 0; f < 6; ++f) {
                // A message's value has one of three shapes: a plain string, an object with
                // "text", or an object with a key for each form. The first two give the text
                // expected at index 5. A plural value with the keys "one" and "other" is compared
                // at 1 and 5, and the remaining forms have to be undefined.
                const bool single = f == 5 && (value.is_string() || value.contains("text"));
                const Json *text = value.is_string() && single ? &value
                    : value.is_object() && single                ? &value.at("text")
                    : value.is_object() && value.contains(kFormNames[f]) ? &value.at(kFormNames[f])
                                                                 : nullptr;
                if (!text) {
                    EXPECT_FALSE(entry.forms[f].isDefined()) << where << " " << kFormNames[f];
                    continue;
                }
                ASSERT_TRUE(entry.forms[f].isDefined()) << where << " " << kFormNames[f];
                EXPECT_EQ(textOf(entry.forms[f]), expected(*text)) << where << " " << kFormNames[f];
                ++checked;
            }
        }
    }
    // The total has to exceed one text per message, so a run that compared next to nothing cannot
    // pass.
    EXPECT_GT(checked, AppLocalizations::messageCount);
}

TEST(CatalogueInvariants, FrenchAndPortugueseOneFormsInsertTheCount)
{
    // Their rules put 0 in the one category too, so a written 1 would be wrong for 0.
    const QRegularExpression writtenOne(QStringLiteral("(?<![0-9])1(?![0-9])"));
    for (const AppLocale &locale : {AppLocale{"fr", {}, {}}, AppLocale{"pt", {}, {}}}) {
        const auto catalogue = lookupAppLocalizations(locale);
        for (int i = 0; i < AppLocalizations::messageCount; ++i) {
            const l10n::MessageEntry &entry = catalogue->entry(i);
            if (entry.pluralArgument >= 0 && entry.form(PluralCategory::one).isDefined()) {
                // The pattern looks for a 1 with no digit on either side: "1 fichier" fails, while
                // the digits in "10" or "21" do not count. The French "{count} trouvé" passes
                // because it holds a slot in place of a written number.
                EXPECT_FALSE(textOf(entry.form(PluralCategory::one)).contains(writtenOne))
                    << locale.languageCode.toStdString() << " " << AppLocalizations::messageInfo(i).id;
            }
        }
    }
}

TEST(CatalogueInvariants, SharedTextsAndIdenticallyBuiltMessages)
{
    // These checks go through the message functions rather than the stored forms, so they cover
    // how arguments are inserted as well as the words.
    for (const auto &catalogue : allCatalogues()) {
        const std::string code = catalogue->localeName().toStdString();
        EXPECT_EQ(catalogue->appTitle(), "Quintrel") << code;
        EXPECT_EQ(catalogue->cameraSourceGoPro(), "GoPro") << code;
        EXPECT_EQ(catalogue->cameraSourceDji(), "DJI") << code;
        EXPECT_EQ(catalogue->cameraSourceInsta360(), "Insta360") << code;
        EXPECT_EQ(catalogue->gps(), "GPS") << code;
        EXPECT_EQ(catalogue->obd(), "OBD") << code;
        EXPECT_EQ(catalogue->rpm(), "RPM") << code;
        // Numbers come out in Latin digits and without direction marks in Arabic too, so one
        // expected text serves each language.
        EXPECT_EQ(catalogue->desktopSessionSectorShort(3), "S3") << code;
        EXPECT_EQ(catalogue->analysisTimeLostCorner(12), "T12") << code;
        // Right to left, each inserted text keeps its own direction inside the sentence.
        const bool isolates = code == "ar";
        // U+2068 opens a run that takes its direction from its own content, and U+2069 closes it.
        // In Arabic "Spa" is therefore expected between these two marks; elsewhere it is expected
        // bare.
        const auto inserted = [isolates](const char *value) {
            return isolates ? QChar(0x2068) + QString::fromUtf8(value) + QChar(0x2069) : QString::fromUtf8(value);
        };
        EXPECT_EQ(catalogue->desktopLapAnalysisLapSubtitle("1:23.456", "Spa"), inserted("1:23.456") + " · " + inserted("Spa"))
            << code;
        // Only the text argument is wrapped in Arabic. The number and the sign in " (42%)" stay
        // outside the marks.
        EXPECT_EQ(catalogue->backgroundTaskProgressStatus("Exporting", 42), inserted("Exporting") + " (42%)") << code;
    }
}

TEST(CatalogueInvariants, EachLanguageNamesItselfInItsOwnWords)
{
    // Rows are matched with the catalogues by position, not by language code, so they have to
    // stand in the order of supportedAppLocales(). English is the third row here, which agrees
    // with its index 2 in the other tests. A new language needs its row at the same place.
    const std::pair<const char *, const char *> own[] = {
        {"languageArabic", "العربية"}, {"languageGerman", "Deutsch"},     {"languageEnglish", "English"},
        {"languageSpanish", "Español"}, {"languageFrench", "Français"},   {"languageHungarian", "Magyar"},
        {"languageIndonesian", "Indonesia"}, {"languageItalian", "Italiano"}, {"languageJapanese", "日本語"},
        {"languageDutch", "Nederlands"}, {"languagePolish", "Polski"},    {"languagePortuguese", "Português"},
        {"languageThai", "ไทย"},         {"languageChinese", "中文"},
    };
    const auto catalogues = allCatalogues();
    for (size_t i = 0; i < catalogues.size(); ++i) {
        const int index = AppLocalizations::indexOfMessage(own[i].first);
        EXPECT_EQ(catalogues[i]->constantText(index), QString::fromUtf8(own[i].second));
    }
}

TEST(CatalogueInvariants, TextsCarryNoInvisibleCharactersButTheArabicTitleMark)
{
    // None of these characters shows when a message file is read, so a stray one would go
    // unnoticed there. The isolating marks U+2066 to U+2069 are not in the list, because
    // right-to-left texts need them around signed examples.
    const QList<char16_t> invisible = {0x00A0, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2060, 0x202A,
                                       0x202B, 0x202C, 0x202D, 0x202E, 0x202F, 0xFEFF};
    const int title = AppLocalizations::indexOfMessage("desktopAlreadyRunningTitle");
    for (const auto &catalogue : allCatalogues()) {
        for (int i = 0; i < AppLocalizations::messageCount; ++i) {
            for (const MessageText &form : catalogue->entry(i).forms) {
                if (!form.isDefined())
                    continue;
                QString text = textOf(form);
                // Only the first character is taken off, so a second mark in the same title still
                // fails the loop below.
                if (catalogue->localeName() == "ar" && i == title) {
                    EXPECT_TRUE(text.startsWith(QChar(0x200F)));
                    text.remove(0, 1);
                }
                for (char16_t c : invisible)
                    EXPECT_FALSE(text.contains(QChar(c))) << catalogue->localeName().toStdString() << " "
                                                          << AppLocalizations::messageInfo(i).id;
            }
        }
    }
}

TEST(CatalogueInvariants, SignedExamplesInRightToLeftTextsReadAsTyped)
{
    // Without its own left-to-right run an example such as "-4.2" shows as "4.2-" in a
    // right-to-left sentence.
    const QRegularExpression isolatedRun(QStringLiteral("\\x{2066}[^\\x{2069}]*\\x{2069}"));
    // A sign counts only when no letter or digit stands before it: "-4.2" matches, but the hyphen
    // in "1-2" does not. U+2212 is the true minus sign, which a translation may use in place of
    // the hyphen.
    const QRegularExpression signedNumber(QStringLiteral("(?<![\\p{L}\\p{N}])[-+\\x{2212}]\\d"));
    bool sawRightToLeft = false;
    for (const auto &catalogue : allCatalogues()) {
        if (!l10n::languageRunsRightToLeft(catalogue->localeName()))
            continue;
        sawRightToLeft = true;
        for (int i = 0; i < AppLocalizations::messageCount; ++i) {
            for (const MessageText &form : catalogue->entry(i).forms) {
                if (!form.isDefined())
                    continue;
                const QString text = textOf(form);
                // Runs that already have their own direction are removed first, so a signed number
                // found in what remains has none. Since remove changes the string it is called on,
                // it works on a copy of the const text.
                EXPECT_FALSE(QString(text).remove(isolatedRun).contains(signedNumber))
                    << catalogue->localeName().toStdString() << " " << AppLocalizations::messageInfo(i).id;
            }
        }
    }
    // If no catalogue ran right to left, the loop would skip them all and the test would pass
    // without having checked a text.
    EXPECT_TRUE(sawRightToLeft);
}

TEST(CatalogueInvariants, NoTextSpeaksOfAComputerThisProgramDoesNotRunOn)
{
    // Declined as each language does it: "Macben", "Macu".
    const QRegularExpression mac(QStringLiteral("(?<![A-Za-z])Mac(?:s|ben|u|OS)?(?![A-Za-z])"));
    for (const auto &catalogue : allCatalogues()) {
        for (int i = 0; i < AppLocalizations::messageCount; ++i) {
            for (const MessageText &form : catalogue->entry(i).forms) {
                if (form.isDefined()) {
                    // The pattern takes only ASCII letters as neighbours that belong to the word.
                    // "Machine" is passed over because an h follows, while "Mac" directly before a
                    // Japanese character is still found.
                    EXPECT_FALSE(mac.match(textOf(form)).hasMatch())
                        << catalogue->localeName().toStdString() << " " << AppLocalizations::messageInfo(i).id;
                }
            }
        }
    }
}

TEST(CatalogueInvariants, TranslatedTextsPutArgumentsInTheirLanguagesOrder)
{
    // Messages whose second argument comes first in the listed languages.
    const std::pair<const char *, std::set<QString>> swapped[] = {
        {"diagnosticLogVerbosityResetsAt", {"de", "ja", "nl", "zh"}},
        {"desktopDayImportMatchWithSession", {"ja", "th", "zh"}},
        {"desktopBackgroundTasksDayImported", {"ja", "zh"}},
        {"sessionImportConfirmCountOfTotal", {"ja", "zh"}},
        {"desktopLapAnalysisChannelsSelected", {"ja", "zh"}},
        {"desktopDayExportSessionsWithVideo", {"ja"}},
        {"dayVideoExportPreparing", {"ja"}},
        {"sessionImportFailedAfter", {"ja"}},
        {"sessionImportDiskFull", {"ja"}},
        {"sessionBulkExportFailedAfter", {"ja"}},
        {"goProVideoImportBatchProgress", {"ja"}},
    };
    for (const auto &catalogue : allCatalogues()) {
        for (const auto &[id, languages] : swapped) {
            const int index = AppLocalizations::indexOfMessage(id);
            ASSERT_GE(index, 0) << id;
            // Text still in English keeps the English order until it is translated.
            if (catalogue->isUntranslated(index) || !languages.count(catalogue->localeName()))
                continue;
            const QString text = textOf(catalogue->entry(index).form(PluralCategory::other));
            // The character for the second argument has to come before the one for the first. In
            // the Japanese goProVideoImportBatchProgress, "{sessions}件中{number}件目", the total is
            // the second argument and stands in front.
            EXPECT_LT(text.indexOf(QChar(l10n::kArgumentSlotBase + 1)), text.indexOf(QChar(l10n::kArgumentSlotBase)))
                << catalogue->localeName().toStdString() << " " << id;
        }
    }
}

// A message's form with its argument slots written back as "{name}", as the message files
// and the texts of the catalogue's own descriptions write them.
QString formWithNames(const AppLocalizations &catalogue, const char *id, PluralCategory form)
{
    // An unknown id gives a readable text instead of a negative index into the messages, so the
    // comparison in the caller fails with the id in view.
    const int index = AppLocalizations::indexOfMessage(id);
    if (index < 0)
        return QStringLiteral("<no message %1>").arg(QString::fromLatin1(id));
    const l10n::MessageInfo &info = AppLocalizations::messageInfo(index);
    QString out;
    for (const QChar c : textOf(catalogue.entry(index).form(form))) {
        // The bound is this message's own argument count and not kMaxArguments, because only that
        // many names can be looked up. A slot beyond it stays as its raw character, which makes a
        // comparison with a written text fail.
        const int slot = c.unicode() - l10n::kArgumentSlotBase;
        if (slot >= 0 && slot < info.argumentCount)
            out += u'{' + QString::fromLatin1(info.arguments[slot].name) + u'}';
        else
            out += c;
    }
    return out;
}

// The texts the catalogue's descriptions spell out for other languages, word for word, so that a
// later translation of a whole language file cannot replace them unseen.
TEST(CatalogueInvariants, TheSpelledOutTextsOfOtherLanguagesStandAsWritten)
{
    using P = PluralCategory;
    // Texts are written with argument names in braces, which formWithNames restores from the
    // slots. A row can so be held against a message file directly, but renaming an argument means
    // changing its rows too.
    struct Case {
        const char *language;
        const char *id;
        P form; // other for a message without plural forms
        const char *text;
    };
    const Case cases[] = {
        // Session library, detail and day views.
        {"hu", "dayCoachSessionLabel", P::other, "{number}. szakasz"},
        {"zh", "dayCoachSessionLabel", P::other, "第 {number} 节"},
        {"ja", "desktopSortBy", P::other, "{column}で並べ替え"},
        {"zh", "desktopSortBy", P::other, "按{column}排序"},
        {"ja", "desktopFastestLapRowSemanticLabel", P::other, "{track}、{car}、{date}"},
        {"ar", "desktopFastestLapRowSemanticLabel", P::other, "{track}، {car}، {date}"},
        // Media import.
        {"ja", "desktopDayImportMatchWithSession", P::other, "セッション {number} と {confidence} 一致"},
        {"hu", "desktopDayImportMatchWithSession", P::other, "{confidence} egyezés: {number}. szakasz"},
        {"ja", "goProVideoImportBatchProgress", P::other, "{sessions}件中{number}件目のセッションをインポート中"},
        {"hu", "goProVideoImportBatchProgress", P::other, "A(z) {number}/{sessions}. menet importálása"},
        {"pl", "desktopImportFoundCount", P::other, "Znaleziono: {count}"},
        // French one forms insert the count, as 0 takes the one form too.
        {"fr", "desktopImportFoundCount", P::one, "{count} trouvé"},
        {"fr", "desktopImportFoundCount", P::other, "{count} trouvés"},
        {"pl", "goProVideoImportImportAction", P::one, "Importuj wideo"},
        {"pl", "goProVideoImportImportAction", P::other, "Importuj wideo: {count}"},
        // Session audio.
        {"pl", "folderAudioImportChunkSummary", P::one, "{file} + 1 dodatkowy plik"},
        {"pl", "folderAudioImportChunkSummary", P::few, "{file} + {count} dodatkowe pliki"},
        {"pl", "folderAudioImportChunkSummary", P::many, "{file} + {count} dodatkowych plików"},
        {"pl", "folderAudioImportChunkSummary", P::other, "{file} + {count} dodatkowego pliku"},
        {"ar", "folderAudioImportChunkSummary", P::one, "{file} + ملف آخر"},
        {"ar", "folderAudioImportChunkSummary", P::other, "{file} + {count} ملفات أخرى"},
        // Community and leaderboards.
        {"de", "communityFeedTimeHoursAgo", P::other, "vor {hours} Std."},
        {"es", "leaderboardFriendAccepted", P::other, "{friend} y tú ya sois amigos"},
        {"ja", "leaderboardFriendAccepted", P::other, "{friend}さんとフレンドになりました"},
    };
    for (const Case &c : cases) {
        const auto catalogue = lookupAppLocalizations(AppLocale {c.language, {}, {}});
        // Confirms that the lookup returned the language asked for, as a row compared with another
        // language's catalogue would give a misleading failure.
        ASSERT_EQ(catalogue->localeName(), c.language);
        EXPECT_EQ(formWithNames(*catalogue, c.id, c.form), QString::fromUtf8(c.text))
            << c.language << " " << c.id << " " << kFormNames[int(c.form)];
    }

    for (const auto &catalogue : allCatalogues()) {
        const std::string code = catalogue->localeName().toStdString();
        // The file name, then " + ", in every form of every language; only the rest is counted.
        const int chunks = AppLocalizations::indexOfMessage("folderAudioImportChunkSummary");
        for (int f = 0; f < 6; ++f) {
            // Languages define different forms, so undefined ones are skipped. The prefix is
            // tested with the name written back, which pins both the argument and the exact
            // spacing around the plus sign.
            if (catalogue->entry(chunks).forms[f].isDefined()) {
                EXPECT_TRUE(formWithNames(*catalogue, "folderAudioImportChunkSummary", PluralCategory(f))
                                .startsWith(QStringLiteral("{file} + ")))
                    << code << " " << kFormNames[f];
            }
        }
    }
    // Chinese joins the two numbers with a slash, as Hungarian does.
    const auto zh = lookupAppLocalizations(AppLocale {"zh", {}, {}});
    // Only the joined pair is pinned here; the words around it may still change.
    EXPECT_TRUE(formWithNames(*zh, "goProVideoImportBatchProgress", P::other).contains("{number}/{sessions}"));
    // French writes a space before the colon of the agent prompt's labels.
    const auto fr = lookupAppLocalizations(AppLocale {"fr", {}, {}});
    const QString prompt = formWithNames(*fr, "agentAccessConnectPrompt", P::other);
    // Each label is searched together with the line breaks around it, so the whole line has to
    // match. The space before the colon is an ordinary one, since the test on invisible characters
    // rules out the no-break spaces U+00A0 and U+202F.
    for (const char *line : {"\nNom du serveur : quintrel\n", "\nURL : {url}\n", "\nTransport : Streamable HTTP\n"})
        EXPECT_TRUE(prompt.contains(QString::fromUtf8(line))) << line;
}

// The ids a language's message file marks as meant to read as in English.
std::set<std::string> sameAsEnglishIn(const QString &code, std::vector<std::string> *untranslated)
{
    // EXPECT is used because a failing ASSERT returns without a value, which works only in a void
    // function.
    QFile file(QString::fromUtf8(QUINTREL_SOURCE_DIR) + "/quintrel_l10n/messages/" + code + ".json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << code.toStdString();
    const Json doc = parseJson(file.readAll());
    std::set<std::string> same;
    // Either list may be missing from the file and then counts as empty. Marked ids are the return
    // value, while untranslated ones are appended to the caller's vector.
    for (const Json &id : doc.value("sameAsEnglish", Json::array()))
        same.insert(id.get<std::string>());
    for (const Json &id : doc.value("untranslated", Json::array()))
        untranslated->push_back(id.get<std::string>());
    return same;
}

bool hasWords(const QString &text)
{
    // Slot characters are set aside even if Unicode classes them as letters. A text made of slots
    // and signs, such as "{a} · {b}", therefore has no words and may be the same in two languages
    // without counting as English.
    for (QChar c : text) {
        const int slot = c.unicode() - l10n::kArgumentSlotBase;
        if (c.isLetter() && !(slot >= 0 && slot < l10n::kMaxArguments))
            return true;
    }
    return false;
}

TEST(CatalogueInvariants, NoTextIsStillEnglishUnlessItsLanguageMarksItSo)
{
    const auto catalogues = allCatalogues();
    const AppLocalizations &en = *catalogues[2];
    ASSERT_EQ(en.localeName(), "en");
    for (const auto &catalogue : catalogues) {
        if (catalogue->localeName() == "en")
            continue;
        const std::string code = catalogue->localeName().toStdString();
        std::vector<std::string> untranslated;
        const std::set<std::string> same = sameAsEnglishIn(catalogue->localeName(), &untranslated);
        EXPECT_TRUE(untranslated.empty()) << code << " still lists " << untranslated.size() << " untranslated, e.g. "
                                          << (untranslated.empty() ? "" : untranslated.front());
        for (int i = 0; i < AppLocalizations::messageCount; ++i) {
            const std::string id = AppLocalizations::messageInfo(i).id;
            // The defined English forms are held together in one set, so a translated form is
            // caught when it equals any of them and not just the form of the same category.
            std::set<QString> english;
            for (const MessageText &form : en.entry(i).forms)
                if (form.isDefined())
                    english.insert(textOf(form));
            bool equal = false;
            for (const MessageText &form : catalogue->entry(i).forms) {
                if (!form.isDefined())
                    continue;
                // The right-to-left mark is taken out first, so an English title behind it is
                // still recognised as English.
                const QString text = textOf(form).remove(QChar(0x200F));
                equal |= english.count(text) && hasWords(text);
            }
            // The check runs both ways. "GPS" reads the same in each catalogue and has letters, so
            // every language but English has to mark gps. Once a marked text is translated, its
            // mark has to go. A text without words leaves equal false and so must not be marked.
            if (same.count(id)) {
                EXPECT_TRUE(equal) << code << " " << id << " is marked as English but is translated";
            } else {
                EXPECT_FALSE(equal) << code << " " << id << " is still English";
            }
        }
    }
}

TEST(CatalogueInvariants, SharedLabelsReadTheSameInEveryLanguage)
{
    // Messages shown in several places that must never drift apart.
    const std::pair<const char *, const char *> twins[] = {
        {"navSettings", "desktopLapAnalysisSettings"},
        {"lapLabel", "sessionImportLapComparisonLapColumn"},
        {"heartRateLabel", "sessionImportChannelTargetHeartRate"},
        {"analysisTraceSlipAngle", "analysisSlipAngle"},
        {"sessionImportChannelTargetBrake", "brake"},
        {"videoLayoutWidgetLapTimeLog", "videoOverlayLapTimeLog"},
        {"videoLayoutWidgetRevLights", "videoLayoutRevLightsSettings"},
        {"videoLayoutHeartRateSection", "sessionImportChannelTargetHeartRate"},
        {"videoLayoutBackgroundSection", "videoOverlaySlotBackground"},
        {"videoLayoutTrackContentCar", "analysisCar"},
        {"videoLayoutTrackContentDate", "desktopColumnDate"},
        {"videoOverlaySampleCarName", "analysisCar"},
        {"sectorLabel", "desktopSessionSectorShort"},
        {"desktopColumnCar", "analysisCar"},
        {"desktopFastestLapsLapColumn", "sessionImportLapComparisonLapColumn"},
        {"fastestLapsGroupTrack", "desktopColumnTrack"},
        {"fastestLapsGroupCar", "analysisCar"},
        {"desktopSessionPickerPosition", "desktopSessionDataExportProgress"},
        {"desktopBackgroundTasksOpenSession", "desktopFastestLapsOpenSession"},
        {"desktopBackgroundTasksSessionLabel", "desktopSessionPanelTitle"},
        {"desktopBackgroundTasksHistoryYesterday", "communityFeedTimeYesterday"},
        {"sessionImportPageTitle", "desktopImportSession"},
        {"sessionImportChangeStartTime", "sessionImportChangeTrack"},
        {"sessionImportCarLabel", "analysisCar"},
        {"sessionImportDoneAction", "done"},
        {"sessionImportTryAgain", "communityProfileLoadFailedRetry"},
        {"videoExportScopeWithDuration", "desktopLapAnalysisLapSubtitle"},
        {"videoExportTargetTimedLaps", "desktopSessionTimedLaps"},
        {"desktopDayExportCarLabel", "analysisCar"},
        {"dayVideoExportUnfilmedPassLabel", "desktopLapAnalysisLapSubtitle"},
        {"sessionVideoClipDetailLine", "desktopLapAnalysisLapSubtitle"},
        {"sectorPassLabel", "desktopLapAnalysisLapSubtitle"},
        {"sectorNumberShort", "desktopSessionSectorShort"},
        {"videoSyncStatusAuto", "videoSyncAutoButton"},
        {"communityCancel", "cancel"},
        {"communityFeedLaps", "sessionImportLapsLabel"},
        {"communityLeaderboardScopeFriends", "communityFriendsTab"},
    };
    for (const auto &catalogue : allCatalogues()) {
        for (const auto &[a, b] : twins) {
            const int first = AppLocalizations::indexOfMessage(a);
            const int second = AppLocalizations::indexOfMessage(b);
            ASSERT_GE(first, 0) << a;
            ASSERT_GE(second, 0) << b;
            // Only the other form is compared, and with slots in place of names, so twins may name
            // their arguments differently as long as the numbers agree. Because
            // desktopSessionSectorShort gives "S3" for 3 in each language, its twin sectorLabel is
            // bound to that shape too.
            EXPECT_EQ(textOf(catalogue->entry(first).form(PluralCategory::other)),
                textOf(catalogue->entry(second).form(PluralCategory::other)))
                << catalogue->localeName().toStdString() << " " << a << " " << b;
        }
    }
}

TEST(CatalogueInvariants, EnglishWordsOfTwoSensesReadApartInOtherLanguages)
{
    // English says "Track" for a circuit and for a video's or sound's track; other languages
    // have a word for each, and the video manager must not read as a list of circuits.
    const std::pair<const char *, const char *> senses[] = {
        {"sessionTrackColumn", "desktopColumnTrack"},
        {"sessionTracksHeading", "desktopColumnTrack"},
        {"sessionTrackColumn", "desktopLapAnalysisTrackTitle"},
    };
    for (const auto &catalogue : allCatalogues()) {
        // English is left out because there one word serves both senses, and the comparison would
        // fail.
        if (catalogue->localeName() == QLatin1String("en"))
            continue;
        for (const auto &[media, circuit] : senses) {
            const int first = AppLocalizations::indexOfMessage(media);
            const int second = AppLocalizations::indexOfMessage(circuit);
            ASSERT_GE(first, 0) << media;
            ASSERT_GE(second, 0) << circuit;
            const QString mediaText = textOf(catalogue->entry(first).form(PluralCategory::other));
            // The circuit word loses its last character before the prefix test, so forms that
            // differ only in their ending are caught: "Strecke" is cut to "Streck", which
            // "Strecken" also starts with. A circuit word needs at least two characters, as an
            // empty prefix matches any text and fails the test.
            const QString circuitText = textOf(catalogue->entry(second).form(PluralCategory::other));
            // A plural heading must not merely be the circuit word's plural either.
            EXPECT_FALSE(mediaText.startsWith(circuitText.left(circuitText.size() - 1), Qt::CaseInsensitive))
                << catalogue->localeName().toStdString() << " " << media << ": " << mediaText.toStdString()
                << " / " << circuit << ": " << circuitText.toStdString();
        }
    }
}

TEST(CatalogueInvariants, TheWheelSuffixesStayLatinInEveryLanguage)
{
    // Pairs each wheel's message with the letters its text has to end in. The ids end in the same
    // two letters in mixed case, so a row's two halves can be checked against each other.
    const std::pair<const char *, const char *> wheels[] = {
        {"canBusTargetTyrePressureFl", "FL"},
        {"canBusTargetTyrePressureFr", "FR"},
        {"canBusTargetTyrePressureRl", "RL"},
        {"canBusTargetTyrePressureRr", "RR"},
        {"canBusTargetTyreTemperatureFl", "FL"},
        {"canBusTargetTyreTemperatureFr", "FR"},
        {"canBusTargetTyreTemperatureRl", "RL"},
        {"canBusTargetTyreTemperatureRr", "RR"},
    };
    for (const auto &catalogue : allCatalogues()) {
        for (const auto &[id, suffix] : wheels) {
            const int index = AppLocalizations::indexOfMessage(id);
            ASSERT_GE(index, 0) << id;
            const QString text = textOf(catalogue->entry(index).form(PluralCategory::other));
            // The space belongs to the check: a text that ends in "FL" with no space before it
            // fails, as does one whose suffix is translated or followed by a closing bracket.
            EXPECT_TRUE(text.endsWith(QLatin1Char(' ') + QLatin1String(suffix)))
                << catalogue->localeName().toStdString() << " " << id << ": " << text.toStdString();
        }
    }
}

} // namespace
} // namespace quintrel
