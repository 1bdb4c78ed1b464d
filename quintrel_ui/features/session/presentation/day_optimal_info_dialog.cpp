/*
 * Builds the dialog that explains a day-optimal lap and shows it from a coroutine. The constructor
 * first reduces the input to two cases, no explanation or one with substitutions, and the title
 * and body then depend on that alone. All texts are made in the constructor and copied into
 * labels, so nothing refers to the localizations or the explanation afterwards. Object names are
 * fixed strings by which the parts can be found whatever the language.
 */
#include "quintrel_ui/features/session/presentation/day_optimal_info_dialog.h"

#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_ui/platform/dialog_until_closed.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace quintrel {

namespace {
constexpr int kDayOptimalInfoMaxWidth = 480;
} // namespace

QString unfilmedPassLabel(const AppLocalizations &l10n, const QHash<QString, QDateTime> &sessionStartTimes,
                          const DayOptimalVideoSubstitution &substitution)
{
    QString label = l10n.sectorPassLabel(l10n.sectorNumberShort(substitution.sectionIndex),
                                         l10n.liveLapNumber(substitution.lapNumber));
    // A session missing from the map and one with an invalid start are treated alike: the label
    // keeps just sector and lap. constFind looks the key up without adding it.
    const auto start = sessionStartTimes.constFind(substitution.sessionKey);
    if (start != sessionStartTimes.constEnd() && start->isValid()) {
        // Converts to the viewer's time zone first, then formats by locale: the "jm" skeleton
        // gives hour and minute in the locale's own 12 or 24 hour style.
        label = joinedIsolated(
            {label, formatLocaleWallClockSkeleton(start->toLocalTime(), QStringLiteral("jm"), l10n.localeName())},
            QStringLiteral(" · "));
    }
    return label;
}

DayOptimalInfoDialog::DayOptimalInfoDialog(const AppLocalizations &l10n, std::optional<DayOptimalExplanation> explanation,
                                           QWidget *parent)
    : QDialog(parent)
{
    // A lap without substitutions is the plain day optimal.
    if (explanation && explanation->substitutions.isEmpty())
        explanation.reset();
    setObjectName(QStringLiteral("desktop-day-optimal-info-dialog"));
    setModal(true);
    setMaximumWidth(kDayOptimalInfoMaxWidth);
    const QString title = explanation ? l10n.videoOptimalUnitTitle() : l10n.dayVideoExportUnitDayOptimal();
    setWindowTitle(title);

    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("desktop-day-optimal-info-title"));
    QFont headingFont = heading->font();
    // Scales the inherited font instead of setting a fixed size, so the heading follows the
    // application's font.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    // Returns the label so that a caller can restyle it. Wrapping is needed because the dialog's
    // width is capped and translations differ in length.
    auto addLine = [](QVBoxLayout *to, QWidget *owner, const QString &key, const QString &text) {
        auto *line = new QLabel(text, owner);
        line->setObjectName(key);
        line->setWordWrap(true);
        to->addWidget(line);
        return line;
    };

    if (!explanation) {
        addLine(layout, this, QStringLiteral("desktop-day-optimal-info-hint"), l10n.dayVideoExportDayOptimalHint());
    } else {
        // Created without a parent; the scroll area takes ownership in setWidget below. The zero
        // margins keep these lines level with the heading, since the outer layout already has
        // margins.
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        const int count = int(explanation->substitutions.size());
        // An unknown loss has its own sentence, so it is never shown as a loss of zero; lostTime
        // is read only when it is set.
        addLine(column, content, QStringLiteral("desktop-day-optimal-info-partly-filmed"),
                explanation->lostTime
                    ? l10n.dayVideoExportDayOptimalPartlyFilmed(count, formatDayOptimalLostTime(*explanation->lostTime))
                    : l10n.dayVideoExportDayOptimalPartlyFilmedUnknown(count));
        QLabel *missing = addLine(column, content, QStringLiteral("desktop-day-optimal-info-missing-heading"),
                                  l10n.videoOptimalMissingHeading());
        QFont bold = missing->font();
        bold.setBold(true);
        missing->setFont(bold);
        for (int i = 0; i < count; ++i) {
            // The names count from 0 in list order, so the first pass is
            // "desktop-day-optimal-info-pass-0".
            addLine(column, content, QStringLiteral("desktop-day-optimal-info-pass-%1").arg(i),
                    unfilmedPassLabel(l10n, explanation->sessionStartTimes, explanation->substitutions[i]));
        }
        QLabel *time = addLine(column, content, QStringLiteral("desktop-day-optimal-info-day-optimal-time"),
                               l10n.videoOptimalDayOptimalTime(formatLapDurationMs(explanation->dayOptimalLapTimeMs)));
        // A palette role rather than a fixed colour, so the muted text follows the theme.
        time->setForegroundRole(QPalette::PlaceholderText);
        column->addStretch();
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        // Lets the content take the width of the view, so the labels wrap there instead of keeping
        // their preferred width and scrolling sideways.
        scroll->setWidgetResizable(true);
        scroll->setWidget(content);
        // The stretch factor gives spare height to the list, and a long list scrolls while the
        // heading and the OK button stay in view.
        layout->addWidget(scroll, 1);
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName(QStringLiteral("desktop-day-optimal-info-ok"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

// The explanation is taken by value and moved into the dialog. The localizations come by reference
// and are used before the first suspension only, so they need not outlive the wait. Completion
// tells the caller that the dialog closed, not how.
QCoro::Task<> showDayOptimalInfoDialog(QWidget *parent, const AppLocalizations &l10n,
                                       std::optional<DayOptimalExplanation> explanation)
{
    auto *dialog = new DayOptimalInfoDialog(l10n, std::move(explanation), parent);
    co_await openDialogUntilClosed(dialog);
}

} // namespace quintrel
