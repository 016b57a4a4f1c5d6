#include "App/Preview/PDFViewer.h"

#include "App/DesignSystem/BusyIndicator.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/Preview/PDFController.h"
#include "App/Preview/PDFPageView.h"
#include "App/Preview/PDFPasswordView.h"
#include "App/Preview/PDFRenderer.h"
#include "StorageCore/Domain/StorageError.h"

#include <QApplication>
#include <QPdfDocument>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace tw {

namespace {

/// A password on its way to the task that checks it: one string, shared (never copied) by
/// whoever holds it, and overwritten when the last of them lets go.
std::shared_ptr<const QString> secret(QString password) {
    return std::shared_ptr<const QString>(new QString(std::move(password)), [](const QString* s) {
        auto* text = const_cast<QString*>(s);
        // The only holder of its characters (the field let go of them): wiped in place.
        if (!text->isEmpty() && text->isDetached())
            std::fill(text->data(), text->data() + text->size(), QChar(u'\0'));
        delete text;
    });
}

} // namespace

PDFViewer::PDFViewer(const QUrl& url, const QString& name, PDFController* controller, bool compact,
                     QWidget* parent)
    : QWidget(parent), spoken_(name.isEmpty() ? QStringLiteral("PDF document") : name),
      compact_(compact), controller_(controller) {
    setObjectName(QStringLiteral("pdfViewer"));
    setAccessibleName(spoken_);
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
    path_ = url.toLocalFile();
    open(nullptr);
}

PDFViewer::~PDFViewer() {
    open_.cancel();
    // The page view goes with this viewer; the controller then has no view until the next one.
    if (controller_ && controller_->view() == view_ && view_)
        controller_->setView(nullptr);
    delete view_;
    view_ = nullptr;
}

void PDFViewer::open(std::shared_ptr<const QString> password) {
    open_ = runTask(
        this,
        [path = path_, password = std::move(password)] {
            return PDFRenderer::open(path, password ? *password : QString());
        },
        [this](TaskResult<PDFRenderer::Opened> result) {
            loading_ = false;
            delete busy_;
            busy_ = nullptr;
            if (result.ok() && result.value().renderer)
                showPages(std::move(result.value().renderer));
            else if (result.ok() && result.value().needsPassword)
                showLocked();
            else
                showUnavailable();
        });
}

void PDFViewer::showPages(std::shared_ptr<PDFRenderer> renderer) {
    view_ = new PDFPageView(std::move(renderer),
                            compact_ ? PDFPageView::DisplayMode::singlePage
                                     : PDFPageView::DisplayMode::continuous,
                            this);
    view_->setAccessibleName(spoken_);
    view_->setAccessibleDescription(QStringLiteral("PDF document"));
    layout()->addWidget(view_);
    // The keyboard given to the viewer while the file opened moves to the pages, and so does
    // the keyboard in the password field once the password has opened it.
    QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = focus && (focus == this || isAncestorOf(focus));
    setFocusProxy(view_);
    if (password_) {
        view_->show();
        if (hadFocus)
            view_->setFocus();
        layout()->removeWidget(password_);
        password_->hide();
        // Later: the key or click that unlocked came from it.
        password_->deleteLater();
        password_ = nullptr;
    }
    if (controller_)
        controller_->setView(view_);
}

void PDFViewer::showLocked() {
    if (password_) {
        password_->rejectPassword();
        return;
    }
    if (compact_) {
        // The panel never takes the keyboard: the password is typed in a preview window.
        unavailable_ = new ContentUnavailableView(
            QStringLiteral("lock"), QStringLiteral("This PDF is protected by a password."),
            QStringLiteral("Choose Open Preview to enter its password."), this);
        unavailable_->setObjectName(QStringLiteral("pdfLocked"));
        layout()->addWidget(unavailable_);
        return;
    }
    password_ = new PDFPasswordView(this);
    layout()->addWidget(password_);
    connect(password_, &PDFPasswordView::unlockRequested, this, &PDFViewer::unlock);
    // The keyboard given to the viewer goes to the password field, now (the layout would show
    // the field only on the next turn, and Qt leaves the keyboard where it is until then).
    QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = focus && (focus == this || isAncestorOf(focus));
    setFocusProxy(password_);
    if (hadFocus) {
        password_->show();
        password_->setFocus();
    }
}

void PDFViewer::unlock() {
    std::shared_ptr<const QString> password = secret(password_->takePassword());
    if (password->isEmpty())
        return;
    password_->setChecking(true);
    open(std::move(password));
}

void PDFViewer::showUnavailable() {
    const ErrorPresentation shown =
        StorageError(StorageError::Code::previewUnavailable).presentation();
    unavailable_ = new ContentUnavailableView(QStringLiteral("exclamationmark.triangle"),
                                              shown.title, shown.message, this);
    layout()->addWidget(unavailable_);
    if (password_) {
        layout()->removeWidget(password_);
        password_->hide();
        password_->deleteLater();
        password_ = nullptr;
    }
    if (controller_)
        controller_->reset();
}

} // namespace tw
