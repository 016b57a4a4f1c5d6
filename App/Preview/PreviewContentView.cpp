#include "App/Preview/PreviewContentView.h"

#include "App/DesignSystem/BusyIndicator.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/DesignSystem/Format.h"
#include "App/Model/AppModel.h"
#include "App/Preview/ArchiveViewer.h"
#include "App/Preview/ImageController.h"
#include "App/Preview/ImageViewer.h"
#include "App/Preview/PDFControls.h"
#include "App/Preview/QuickLookViewer.h"
#include "App/Preview/ViewerModules.h"
#include "StorageCore/Concurrency/ProcessMemory.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tw {

PreviewContentView::PreviewContentView(AppModel& model, std::shared_ptr<PreviewLoader> loader,
                                       PreviewMode mode, PDFControls* pdf, ImageController* image,
                                       QWidget* parent)
    : QWidget(parent), model_(model), item_(loader->item()), loader_(std::move(loader)),
      mode_(mode), pdf_(pdf), image_(image), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("previewContent"));
    setAccessibleName(item_.name);
    layout_->setContentsMargins(0, 0, 0, 0);
    connect(loader_.get(), &PreviewLoader::phaseChanged, this, &PreviewContentView::refresh);
    refresh();
}

PreviewContentView::~PreviewContentView() {
    // A widget that holds the keyboard while it has a focus proxy of its own (a viewer whose
    // pages or text were not shown yet when it took the keyboard) stays Qt's focus widget when
    // it is deleted, since QWidget::hasFocus asks the proxy: the keyboard is let go of first,
    // or the next focus change sends its events to the deleted widget.
    if (QWidget* focus = QApplication::focusWidget();
        focus && (focus == this || isAncestorOf(focus))) {
        focus->setFocusProxy(nullptr);
        focus->clearFocus();
    }
    load_.cancel();
    // The viewer's buffers (decoded images, rendered pages, file maps) go with this view:
    // what the allocator keeps of them goes back to the system a little later.
    ProcessMemory::releaseFreedMemorySoon();
}

void PreviewContentView::retire() {
    load_.cancel();
    disconnect(loader_.get(), nullptr, this, nullptr);
    setObjectName(QString());
    hide();
    deleteLater();
}

void PreviewContentView::giveKeyboard(QWidget* widget) {
    QList<QWidget*> chain{widget};
    while (QWidget* proxy = chain.last()->focusProxy())
        chain.append(proxy);
    // Shown from the outside in: each one whose layout is still to show it (hidden, but not
    // hidden on purpose) inside a parent that shows.
    for (QWidget* link : std::as_const(chain)) {
        QWidget* parent = link->parentWidget();
        if (link->isHidden() && !link->testAttribute(Qt::WA_WState_ExplicitShowHide) && parent &&
            parent->isVisible() && !link->isWindow())
            link->show();
    }
    widget->setFocus();
}

void PreviewContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        startLoad();
    }
}

void PreviewContentView::startLoad() {
    if (!loader_->phase().isReady())
        load_ = loader_->load();
}

QString PreviewContentView::progressText(const PreviewLoader& loader) {
    // A size of 0 is none to tell ("Zero KB"), and may be a back end's "not measured".
    if (PreviewKinds::needsLocalCopy(loader.kind()) && loader.item().sizeBytes.value_or(0) > 0)
        return QStringLiteral("Preparing preview (") + Format::byteCount(*loader.item().sizeBytes) +
               QStringLiteral(")\u2026");
    return QStringLiteral("Preparing preview\u2026");
}

void PreviewContentView::refresh() {
    const PreviewLoader::Phase& phase = loader_->phase();
    using Kind = PreviewLoader::Phase::Kind;
    // Idle and loading look the same; anything else is shown once per phase.
    const auto sameLook = [](const PreviewLoader::Phase& a, const PreviewLoader::Phase& b) {
        const bool aWaits = a.kind() == Kind::idle || a.kind() == Kind::loading;
        const bool bWaits = b.kind() == Kind::idle || b.kind() == Kind::loading;
        return (aWaits && bWaits) || a == b;
    };
    if (shownPhase_ && sameLook(*shownPhase_, phase))
        return;
    shownPhase_ = phase;
    // The window's PDF counters belong to a PDF on screen: while this view prepares, fails or
    // shows anything else they are cleared (a PDF viewer sets them once its file is open).
    if (pdf_)
        pdf_->reset();
    switch (phase.kind()) {
    case Kind::idle:
    case Kind::loading:
        present(progressView());
        break;
    case Kind::failed:
        present(failedView(*phase.error()));
        break;
    case Kind::unsupported:
        present(unsupportedView(phase.reason().value_or(PreviewLoader::Unsupported::kind)));
        break;
    case Kind::ready:
        present(viewer(*phase.content()));
        break;
    }
}

void PreviewContentView::present(QWidget* view) {
    // The keyboard given to this view goes to what it shows: the viewer's own control (a
    // page, an image, a text, a list, a player) once it has one, else what says why not.
    QWidget* focus = window()->focusWidget();
    const bool hadFocus = focus && (focus == this || isAncestorOf(focus));
    QWidget* shown = std::exchange(current_, view);
    layout_->addWidget(view);
    view->show();
    setFocusProxy(view);
    if (hadFocus)
        giveKeyboard(this);
    if (shown) {
        // Only once the keyboard has moved on, and deleted later: the view replaced may be the
        // one whose button asked for this (Try Again).
        layout_->removeWidget(shown);
        shown->hide();
        shown->deleteLater();
    }
}

QWidget* PreviewContentView::progressView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("previewProgress"));
    auto* box = new QVBoxLayout(view);
    box->addStretch(1);
    auto* spinner = new BusyIndicator(24, view);
    box->addWidget(spinner, 0, Qt::AlignHCenter);
    box->addSpacing(8);
    auto* text = new QLabel(progressText(*loader_), view);
    view->setAccessibleName(text->text());
    text->setObjectName(QStringLiteral("previewProgressText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setForegroundRole(QPalette::PlaceholderText);
    box->addWidget(text);
    box->addStretch(1);
    return view;
}

QWidget* PreviewContentView::failedView(const StorageError& error) {
    const ErrorPresentation shown = error.presentation();
    auto* view = new ContentUnavailableView(QStringLiteral("exclamationmark.triangle"), shown.title,
                                            shown.message, this);
    const QUuid accountID = item_.ref.accountID;
    if (shown.recovery == RecoveryAction::reconnect) {
        connect(view->addButton(QStringLiteral("Reconnect\u2026"), QStringLiteral("Reconnect")),
                &QPushButton::clicked, this, [this, accountID] { model_.reconnect(accountID); });
    } else {
        connect(view->addButton(QStringLiteral("Try Again"), QStringLiteral("TryAgain")),
                &QPushButton::clicked, this, [this] { load_ = loader_->load(); });
    }
    if (!item_.isProviderNativeDocument())
        addDownloadButton(view);
    return view;
}

QWidget* PreviewContentView::unsupportedView(PreviewLoader::Unsupported reason) {
    const QString elsewhere =
        QStringLiteral("You can download it or open it with another app on this computer.");
    ContentUnavailableView* view = nullptr;
    switch (reason) {
    case PreviewLoader::Unsupported::kind:
        view = new ContentUnavailableView(QStringLiteral("eye.slash"),
                                          QStringLiteral("This file can't be previewed yet."),
                                          elsewhere, this);
        break;
    case PreviewLoader::Unsupported::unknownLength: {
        const bool media =
            loader_->kind() == PreviewKind::video || loader_->kind() == PreviewKind::audio;
        const QString why = media ? QStringLiteral("It is too long to play without a known size.")
                                  : QStringLiteral("It is too large to open without a known size.");
        view = new ContentUnavailableView(QStringLiteral("eye.slash"),
                                          QStringLiteral("This file can't be previewed."),
                                          why + QLatin1Char(' ') + elsewhere, this);
        break;
    }
    }
    addDownloadButton(view);
    addOpenWithButton(view);
    return view;
}

QWidget* PreviewContentView::emptyView() {
    auto* view =
        new ContentUnavailableView(QStringLiteral("doc.fill"), QStringLiteral("Empty File"),
                                   QStringLiteral("This file is empty."), this);
    addDownloadButton(view);
    addOpenWithButton(view);
    return view;
}

void PreviewContentView::addDownloadButton(ContentUnavailableView* view) {
    connect(view->addButton(QStringLiteral("Download\u2026"), QStringLiteral("Download")),
            &QPushButton::clicked, this, [this] { model_.saveCopy(item_); });
}

void PreviewContentView::addOpenWithButton(ContentUnavailableView* view) {
    connect(view->addButton(QStringLiteral("Open With\u2026"), QStringLiteral("OpenWith")),
            &QPushButton::clicked, this, [this] { model_.openWith(item_); });
}

QWidget* PreviewContentView::moduleMissingView() {
    const ErrorPresentation shown =
        StorageError(StorageError::Code::previewUnavailable).presentation();
    return new ContentUnavailableView(QStringLiteral("exclamationmark.triangle"), shown.title,
                                      shown.message, this);
}

QWidget* PreviewContentView::viewer(const PreviewContent& content) {
    // Nothing for any viewer to show, whatever the kind.
    if (content.isEmptyFile())
        return emptyView();
    const bool compact = mode_ == PreviewMode::compact;
    const PreviewKind kind = loader_->kind();
    // A viewer that shows the file's type (its tile, its kind) shows what the content was
    // found to be.
    const FileItem& typed = loader_->typedItem();
    // The PDF and media viewers come from modules loaded on first use; without one, the file
    // shows as one that cannot be displayed.
    if (kind == PreviewKind::pdf && content.isLocalFile()) {
        if (PDFModule* module = ViewerModules::pdf())
            return module->createViewer(content.localFileURL(), item_.name, pdf_, compact, this);
        return moduleMissingView();
    }
    if (kind == PreviewKind::image && content.isLocalFile())
        return new ImageViewer(content.localFileURL(), item_.name, image_, this);
    if (kind == PreviewKind::video || kind == PreviewKind::audio) {
        if (MediaModule* module = ViewerModules::media())
            return module->createPlayer(model_, typed, content, kind == PreviewKind::audio, compact,
                                        this);
        return moduleMissingView();
    }
    if (kind == PreviewKind::archive && content.isArchive())
        return new ArchiveViewer(model_, typed, *content.archiveListing(), loader_.get(), compact,
                                 this);
    if (content.isLocalFile())
        return new QuickLookViewer(content.localFileURL(), typed, compact, this);
    return new ContentUnavailableView(QStringLiteral("eye.slash"),
                                      QStringLiteral("This file can't be previewed yet."),
                                      QString(), this);
}

} // namespace tw
