#include "App/Preview/PDFViewer.h"

#include "App/DesignSystem/BusyIndicator.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/Preview/PDFController.h"
#include "App/Preview/PDFPageView.h"
#include "App/Preview/PDFRenderer.h"
#include "StorageCore/Domain/StorageError.h"

#include <QPdfDocument>
#include <QThread>
#include <QVBoxLayout>

namespace tw {

PDFViewer::PDFViewer(const QUrl& url, const QString& name, PDFController* controller, bool compact,
                     QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("pdfViewer"));
    const QString spoken = name.isEmpty() ? QStringLiteral("PDF document") : name;
    setAccessibleName(spoken);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The last document's counters and matches go at once.
    if (controller_)
        controller_->reset();
    if (!url.isLocalFile()) {
        loading_ = false;
        showUnavailable();
        return;
    }
    auto* busy = new BusyIndicator(32, this);
    busy->setObjectName(QStringLiteral("pdfLoading"));
    busy->setAccessibleName(QStringLiteral("Loading"));
    layout->addWidget(busy, 0, Qt::AlignCenter);
    busy_ = busy;
    const QString path = url.toLocalFile();
    open_ = runTask(
        this, [path] { return PDFRenderer::open(path); },
        [this, spoken, compact](TaskResult<std::shared_ptr<PDFRenderer>> result) {
            loading_ = false;
            delete busy_;
            busy_ = nullptr;
            if (!result.ok() || !result.value()) {
                showUnavailable();
                return;
            }
            view_ = new PDFPageView(std::move(result.value()),
                                    compact ? PDFPageView::DisplayMode::singlePage
                                            : PDFPageView::DisplayMode::continuous,
                                    this);
            view_->setAccessibleName(spoken);
            view_->setAccessibleDescription(QStringLiteral("PDF document"));
            this->layout()->addWidget(view_);
            // The keyboard given to the viewer while the file opened moves to the pages.
            setFocusProxy(view_);
            if (controller_)
                controller_->setView(view_);
        });
}

PDFViewer::~PDFViewer() {
    open_.cancel();
    // The page view goes with this viewer; the controller then has no view until the next one.
    if (controller_ && controller_->view() == view_ && view_)
        controller_->setView(nullptr);
    delete view_;
    view_ = nullptr;
}

void PDFViewer::showUnavailable() {
    const ErrorPresentation shown =
        StorageError(StorageError::Code::previewUnavailable).presentation();
    unavailable_ = new ContentUnavailableView(QStringLiteral("exclamationmark.triangle"),
                                              shown.title, shown.message, this);
    layout()->addWidget(unavailable_);
    if (controller_)
        controller_->reset();
}

} // namespace tw
