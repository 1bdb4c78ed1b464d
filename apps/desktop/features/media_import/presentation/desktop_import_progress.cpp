/*
 * Builds a stage line, a bar and a byte count once in the constructor, then fills all three from a
 * single snapshot on each present() call. The fraction drives the bar and the total drives the
 * byte line, independently of each other, so a snapshot may have either one without the other.
 */
#include "apps/desktop/features/media_import/presentation/desktop_import_progress.h"

#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace quintrel {

namespace {

// QProgressBar holds whole numbers, so the fraction is scaled to thousandths: 0.4237 becomes step
// 424 of 1000.
constexpr int kBarSteps = 1000;

// Starts from the label's own palette and replaces just the text colour, so the other roles stay
// as they were.
void mute(QLabel *label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    label->setPalette(palette);
}

} // namespace

DesktopImportProgress::DesktopImportProgress(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-import-progress"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stage = new QLabel(this);
    m_stage->setObjectName(QStringLiteral("desktop-import-progress-stage"));
    m_stage->setTextFormat(Qt::PlainText);
    mute(m_stage);
    column->addWidget(m_stage, 0, Qt::AlignLeading);
    column->addSpacing(8);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("desktop-import-progress-bar"));
    m_bar->setFixedWidth(kBarWidth);
    m_bar->setTextVisible(false);
    column->addWidget(m_bar, 0, Qt::AlignLeading);
    column->addSpacing(6);
    m_bytes = new QLabel(this);
    m_bytes->setObjectName(QStringLiteral("desktop-import-progress-bytes"));
    m_bytes->setTextFormat(Qt::PlainText);
    m_bytes->setFont(DesktopTheme::monospaceFont(12));
    mute(m_bytes);
    column->addWidget(m_bytes, 0, Qt::AlignLeading);
}

// Without a snapshot this shows the idle stage, a bar with no known end and no byte line.
void DesktopImportProgress::present(
    const AppLocalizations &l10n, const std::optional<VideoImportProgress> &progress, DesktopImportSource source)
{
    m_stage->setText(desktopImportStageLabel(l10n, progress ? progress->stage : VideoImportStage::idle, source));
    const std::optional<double> fraction = progress ? progress->fraction() : std::nullopt;
    // Tests whether a fraction is present, not its value: 0.0 gives an empty bar with a range, not
    // the busy animation.
    if (fraction) {
        m_bar->setRange(0, kBarSteps);
        m_bar->setValue(int(std::lround(*fraction * kBarSteps)));
    } else {
        m_bar->setRange(0, 0); // indeterminate
    }
    // The total is dereferenced below only under this flag; without a total the whole line is
    // hidden, even if some bytes are done.
    const bool bytes = progress && progress->totalBytes;
    m_bytes->setVisible(bytes);
    if (bytes) {
        const QString locale = l10n.localeName();
        // Each figure keeps its own direction inside a right-to-left line.
        const auto isolated = [](const QString &value) { return QChar(0x2068) + value + QChar(0x2069); };
        m_bytes->setText(isolated(formatStorageBytes(progress->bytesDone, locale)) + QStringLiteral(" / ")
            + isolated(formatStorageBytes(*progress->totalBytes, locale)));
    }
}

} // namespace quintrel
