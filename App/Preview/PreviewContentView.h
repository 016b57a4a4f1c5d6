#pragma once

#include "App/Preview/PreviewSupport.h"
#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Preview/PreviewLoader.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tw {

class AppModel;
class ContentUnavailableView;
class ImageController;
class PDFControls;

/// Turns a file's preview loader into something on screen, in a preview window (full) or in
/// the quick-look panel (compact): starts the load when first shown, shows a progress text
/// while the file is prepared, the failure or the "can't be previewed" state (with its reason)
/// with their buttons, and once the preview is ready the viewer for its kind and content, or
/// the empty-file state for a file of no bytes. One view per
/// file: stepping to another file makes a new one. Leaving cancels its own load. The view
/// shares its loader with the model: it keeps it for its whole life, whatever the model's list
/// of loaders lets go of.
class PreviewContentView : public QWidget {
    Q_OBJECT
public:
    PreviewContentView(AppModel& model, std::shared_ptr<PreviewLoader> loader, PreviewMode mode,
                       PDFControls* pdf = nullptr, ImageController* image = nullptr,
                       QWidget* parent = nullptr);
    ~PreviewContentView() override;

    const FileItem& item() const { return item_; }
    PreviewLoader* loader() const { return loader_.get(); }
    PreviewMode mode() const { return mode_; }
    /// What is shown now: the progress view, a ContentUnavailableView or a viewer.
    QWidget* currentView() const { return current_; }

    /// Takes the view off the screen for good, while one of its widgets may still be handling
    /// the event that asked for it (a key that steps to another file): its load ends, it
    /// follows its loader no more, it is hidden and no longer found by its object name, and
    /// it is deleted once control returns to the event loop (or with its parent, if that goes
    /// first). Whoever retires it gives the keyboard to what replaces it first: hiding a view
    /// that holds the keyboard would pass it on to the next control in the window.
    void retire();

    /// Gives the keyboard to the widget, that is to the last of its focus proxies, at once. A
    /// proxy that was just added to a shown layout (a player's transport bar, made when the
    /// player shows) is shown by the layout only on the next turn of the event loop, and Qt
    /// leaves the keyboard where it was until then: it is shown now, as it would be a moment
    /// later, so that the keyboard never stays behind in a view about to go.
    static void giveKeyboard(QWidget* widget);

    /// "Preparing preview (<size>)…" for the kinds copied to the disk first when the size is
    /// known and not 0, else "Preparing preview…".
    static QString progressText(const PreviewLoader& loader);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startLoad();
    void refresh();
    void present(QWidget* view);
    QWidget* viewer(const PreviewContent& content);
    QWidget* progressView();
    QWidget* failedView(const StorageError& error);
    QWidget* unsupportedView(PreviewLoader::Unsupported reason);
    QWidget* emptyView();
    /// "Download…", which saves a copy of the file.
    void addDownloadButton(ContentUnavailableView* view);
    /// "Open With…", which opens the file with another application.
    void addOpenWithButton(ContentUnavailableView* view);
    QWidget* moduleMissingView();

    AppModel& model_;
    FileItem item_;
    std::shared_ptr<PreviewLoader> loader_;
    PreviewMode mode_;
    QPointer<PDFControls> pdf_;
    QPointer<ImageController> image_;
    QVBoxLayout* layout_;
    QWidget* current_ = nullptr;
    std::optional<PreviewLoader::Phase> shownPhase_;
    TaskHandle load_;
    bool shown_ = false;
};

} // namespace tw
