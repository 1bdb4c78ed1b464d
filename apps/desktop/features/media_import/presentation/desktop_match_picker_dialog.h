#pragma once

// The dialog in which the user picks, for one session, which video matches and audio recordings
// are imported and, for a folder, whether the video is used where it lies or copied. It queues
// nothing: the caller gets the choice, or nothing when the dialog is closed without confirming.

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_layout.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_l10n/l10n/held_catalogue.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtWidgets/QDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quintrel {

// The keep-or-copy choice of footage shows its chosen option in the theme's selection look:
// the style sheet for the box that holds its checkable buttons.
QString desktopLocationChoiceStyleSheet();

class AppLocalizations;
class DesktopElidedLabel;
class DesktopKeptParts;
class LocalizationService;

using DesktopPosterFrameLoader = std::function<QCoro::Task<std::optional<QByteArray>>(VideoImportMatchPtr)>;

struct DesktopVideoImportChoice {
    QList<VideoImportMatchPtr> matches;
    DesktopVideoImportMode mode = DesktopVideoImportMode::copyToQuintrel;
    QList<AudioImportMatchPtr> audioMatches;
};

// A clip's still image in a 96 x 54 tile; a film placeholder until (or unless) one decodes.
class DesktopClipThumbnail final : public QWidget {
public:
    DesktopClipThumbnail(VideoImportMatchPtr match, DesktopPosterFrameLoader loadPosterFrame, QWidget *parent = nullptr);
    bool hasImage() const { return !m_image.isNull(); }
    QSize sizeHint() const override { return {96, 54}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QCoro::Task<> load(DesktopPosterFrameLoader loader, VideoImportMatchPtr match);
    void showPoster(QImage image);
    QImage m_image;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~DesktopClipThumbnail() override { *m_alive = false; }
};

// The session as a band in a padded window and the candidate's capture as a bar.
class DesktopImportCoverageStrip final : public QWidget {
public:
    DesktopImportCoverageStrip(qint64 sessionStartMs, qint64 sessionDurationMs, qint64 clipStartMs, qint64 clipEndMs,
        bool chosen, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {240, 6}; }
    void setChosen(bool chosen);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qint64 m_sessionStartMs, m_sessionDurationMs, m_clipStartMs, m_clipEndMs;
    bool m_chosen;
};

// The audio candidates: the likely ones in index order, then the fold toggle of the unlikely
// ones and, while unfolded, those.
class DesktopAudioMatchChoice final : public QWidget {
public:
    struct Inputs {
        QList<AudioImportMatchPtr> matches;
        QList<int> unlikely;
        bool showUnlikely = false;
        std::function<void()> onToggleUnlikely;
        QSet<int> chosen;
        std::function<void(int index, bool ticked)> onChanged;
        SessionRecordingSummary session;
    };
    DesktopAudioMatchChoice(Inputs inputs, const AppLocalizations &l10n, QWidget *parent = nullptr);
    ~DesktopAudioMatchChoice() override;
    // Takes new inputs in place: the rows still listed stay, with their focus.
    void setInputs(Inputs inputs);

private:
    void showInputs();
    QWidget *row(int index);

    Inputs m_in;
    HeldCatalogue m_l10n;
    std::unique_ptr<DesktopKeptParts> m_rows;
};

// Where imported footage is used from: where it lies, or copied into the program's storage.
class DesktopVideoLocationSwitch final : public QWidget {
public:
    // audioOnly asks the same question under the audio title.
    DesktopVideoLocationSwitch(DesktopVideoImportMode mode, std::function<void(DesktopVideoImportMode)> onChanged,
        bool audioOnly, const AppLocalizations &l10n, QWidget *parent = nullptr);
    void setMode(DesktopVideoImportMode mode);

private:
    HeldCatalogue m_l10n;
    std::map<DesktopVideoImportMode, QPushButton *> m_segments;
    QLabel *m_description = nullptr;
};

class DesktopMatchPickerDialog final : public QDialog {
public:
    struct Inputs {
        QList<VideoImportMatchPtr> matches;
        DesktopPosterFrameLoader loadPosterFrame;
        SessionRecordingSummary session;
        QList<AudioImportMatchPtr> audioMatches;
        std::optional<QList<AudioImportMatchPtr>> initialAudioMatches;
        bool offersLocationChoice = false;
        std::optional<QList<VideoImportMatchPtr>> initialMatches;
        std::optional<QString> confirmLabel;
        // Files of the source left out as no readable video, by name.
        QStringList unreadableFiles;
        // Files of the source left out because they could not be opened, by name.
        QStringList unopenedFiles;
        // The desktop's text scale; the screen's when not given.
        std::optional<double> textScale;
    };

    DesktopMatchPickerDialog(Inputs inputs, LocalizationService &localization, QWidget *parent = nullptr);
    ~DesktopMatchPickerDialog() override;

    const std::optional<DesktopVideoImportChoice> &choice() const { return m_choice; }
    DesktopPickerLayout layoutKind() const { return m_geometry.layout; }
    const QSet<int> &chosen() const { return m_chosen; }
    DesktopVideoImportMode mode() const { return m_mode; }

private:
    // A pane's parts that follow the choice.
    struct Pane {
        QWidget *pane = nullptr;
        DesktopElidedLabel *summary = nullptr;
        QScrollArea *scroll = nullptr;
        QWidget *content = nullptr;
    };

    void measure();
    void build();
    void showState();
    Pane buildPane(const QString &key, const QString &title, int count, QWidget *content);
    void showPane(Pane &pane, const std::optional<QString> &summary, const QString &emptyLabel, int height);
    void showVideoList();
    DesktopAudioMatchChoice::Inputs audioInputs();
    std::optional<QString> videoSummary() const;
    std::optional<QString> audioSummary() const;
    QWidget *buildVideoRow(int index);
    void showVideoRow(QWidget *row, int index);
    QWidget *buildLocationSwitch();
    void confirm();

    Inputs m_in;
    LocalizationService &m_localization;
    QSet<int> m_chosen;
    QSet<int> m_chosenAudio;
    QList<int> m_unlikely;
    QList<int> m_unlikelyAudio;
    bool m_showUnlikely = false;
    bool m_showUnlikelyAudio = false;
    DesktopVideoImportMode m_mode = DesktopVideoImportMode::useInPlace;
    DesktopPickerGeometry m_geometry;
    std::optional<DesktopVideoImportChoice> m_choice;
    QVBoxLayout *m_body = nullptr;
    QWidget *m_content = nullptr;
    Pane m_videoPane;
    Pane m_audioPane;
    QVBoxLayout *m_videoRows = nullptr;
    std::unique_ptr<DesktopKeptParts> m_videoParts;
    DesktopAudioMatchChoice *m_audioChoice = nullptr;
    DesktopVideoLocationSwitch *m_switch = nullptr;
    QPushButton *m_confirm = nullptr;
    std::map<const VideoImportMatch *, QPointer<DesktopClipThumbnail>> m_thumbnails; // loaded once per match
};

} // namespace quintrel
