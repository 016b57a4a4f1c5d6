#pragma once

#include "StorageCore/Concurrency/TaskRunner.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace tw {

class PDFController;
class PDFPageView;
class PDFPasswordView;
class PDFRenderer;
class ContentUnavailableView;

/// Shows a local PDF file: pages one under the other in a window, one page at a time in the
/// quick-look panel. The file is opened by a task (PDFRenderer) behind a busy indicator; with
/// a controller (the window's), the controller is reset at once and linked to the page view
/// when it comes. A file that cannot be opened shows the "couldn't be displayed" texts.
/// A file locked with a password asks for it in a window (PDFPasswordView: each password is
/// checked by opening the file with it in a task; the right one shows the pages); the
/// quick-look panel, which never takes the keyboard, says that the file is locked and points
/// to its Open Preview. The password is kept nowhere.
/// The page view is known to assistive technology by `name`, the file's own name (the local
/// file is mostly a cached copy named after its cache entry).
class PDFViewer : public QWidget {
    Q_OBJECT
public:
    PDFViewer(const QUrl& url, const QString& name, PDFController* controller, bool compact,
              QWidget* parent = nullptr);
    ~PDFViewer() override;

    /// The page view; null while the file is opened and when it could not be.
    PDFPageView* pageView() const { return view_; }
    /// What stands in for the pages of a file that cannot be shown: unreadable, or locked in
    /// the quick-look panel.
    ContentUnavailableView* unavailableView() const { return unavailable_; }
    /// The password asked for in a window while the file is locked; null otherwise.
    PDFPasswordView* passwordView() const { return password_; }
    /// True until the file has been opened (or found unreadable or locked).
    bool isLoading() const { return loading_; }
    /// Shown while the file is opened; null afterwards.
    QWidget* busyIndicator() const { return busy_; }

private:
    void open(std::shared_ptr<const QString> password);
    void showPages(std::shared_ptr<PDFRenderer> renderer);
    void showLocked();
    void showUnavailable();
    void unlock();

    QString path_;
    QString spoken_;
    bool compact_;
    PDFPageView* view_ = nullptr;
    ContentUnavailableView* unavailable_ = nullptr;
    PDFPasswordView* password_ = nullptr;
    QWidget* busy_ = nullptr;
    QPointer<PDFController> controller_;
    TaskHandle open_;
    bool loading_ = true;
};

} // namespace tw
