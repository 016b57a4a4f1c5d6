#include "App/Preview/PDFRenderer.h"

#include "StorageCore/Concurrency/Cancellation.h"

#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPdfLink>
#include <QPdfSearchModel>
#include <QTransform>

#include <algorithm>

namespace tw {

namespace {

/// The file opened, or none; `locked` tells whether the password was what failed.
std::unique_ptr<QPdfDocument> load(const QString& path, const QString& password, bool& locked) {
    auto document = std::make_unique<QPdfDocument>();
    // A fresh document keeps the password for its load (load() drops a password only when it
    // closes an open document).
    if (!password.isEmpty())
        document->setPassword(password);
    const QPdfDocument::Error error = document->load(path);
    // pdfium holds the document's key once it is open: Qt's copy of the password goes.
    document->setPassword(QString());
    locked = error == QPdfDocument::Error::IncorrectPassword;
    if (error != QPdfDocument::Error::None || document->status() != QPdfDocument::Status::Ready ||
        document->pageCount() <= 0)
        return nullptr;
    return document;
}

} // namespace

PDFRenderer::~PDFRenderer() = default;

PDFRenderer::Opened PDFRenderer::open(const QString& path, const QString& password) {
    bool locked = false;
    std::unique_ptr<QPdfDocument> searching = load(path, password, locked);
    if (!searching)
        return {nullptr, locked};
    Cancellation::checkpoint();
    std::unique_ptr<QPdfDocument> rendering = load(path, password, locked);
    if (!rendering || rendering->pageCount() != searching->pageCount())
        return {nullptr, locked};
    std::shared_ptr<PDFRenderer> renderer(new PDFRenderer);
    renderer->pageSizes_.reserve(rendering->pageCount());
    for (int page = 0; page < rendering->pageCount(); ++page)
        renderer->pageSizes_.append(rendering->pagePointSize(page));
    renderer->document_ = std::move(rendering);
    renderer->searchDocument_ = std::move(searching);
    return {std::move(renderer), false};
}

namespace {

std::mutex searchObserverMutex;
std::function<void(int)> searchObserver;
std::function<void()> renderObserver;

} // namespace

void PDFRenderer::setRenderObserver(std::function<void()> observer) {
    const std::lock_guard lock(searchObserverMutex);
    renderObserver = std::move(observer);
}

void PDFRenderer::setSearchObserver(std::function<void(int page)> observer) {
    const std::lock_guard lock(searchObserverMutex);
    searchObserver = std::move(observer);
}

QList<QList<QRectF>> PDFRenderer::findOnPage(int page, const QString& text) {
    std::function<void(int)> observer;
    {
        const std::lock_guard lock(searchObserverMutex);
        observer = searchObserver;
    }
    if (observer)
        observer(page);
    QList<QList<QRectF>> found;
    if (text.isEmpty())
        return found;
    const std::lock_guard lock(searchMutex_);
    // One pass over the page: Qt PDF's search model loads the page and its text once and
    // outlines every match from them. (Asking for each match's selection loads the page again
    // per match: a page with forty matches took forty times as long.) The model lives on this
    // thread for this page only; its own timer never runs here.
    QPdfSearchModel model;
    model.setDocument(searchDocument_.get());
    model.setSearchString(text);
    const QList<QPdfLink> links = model.resultsOnPage(page);
    found.reserve(links.size());
    for (const QPdfLink& link : links) {
        // Rectangles of one line (Qt PDF gives one per character) become one.
        QList<QRectF> lines;
        for (const QRectF& rect : link.rectangles()) {
            if (!lines.isEmpty()) {
                QRectF& line = lines.last();
                const qreal overlap =
                    std::min(line.bottom(), rect.bottom()) - std::max(line.top(), rect.top());
                if (overlap > 0.5 * std::min(line.height(), rect.height())) {
                    line = line.united(rect);
                    continue;
                }
            }
            lines.append(rect);
        }
        if (!lines.isEmpty())
            found.append(lines);
    }
    return found;
}

QImage PDFRenderer::renderTile(int page, int rotation, QSize pagePixels, QRect tile) {
    std::function<void()> observer;
    {
        const std::lock_guard lock(searchObserverMutex);
        observer = renderObserver;
    }
    if (observer)
        observer();
    const std::lock_guard lock(mutex_);
    const int width = pagePixels.width();
    const int height = pagePixels.height();
    // The same part of the upright page, in its pixels.
    QRect upright;
    switch (rotation) {
    case 90:
        upright =
            QRect(tile.top(), width - tile.left() - tile.width(), tile.height(), tile.width());
        break;
    case 180:
        upright = QRect(width - tile.left() - tile.width(), height - tile.top() - tile.height(),
                        tile.width(), tile.height());
        break;
    case 270:
        upright =
            QRect(height - tile.top() - tile.height(), tile.left(), tile.height(), tile.width());
        break;
    default:
        upright = tile;
    }
    QPdfDocumentRenderOptions options;
    options.setScaledSize(rotation % 180 == 0 ? pagePixels : pagePixels.transposed());
    // Qt PDF 6.4 scales a clipped rendering by (clip width - 1) / image width: a clip one
    // pixel larger than the image gives the page's own scale. Rotation is not applied to
    // clipped renderings, so the tile is turned here.
    options.setScaledClipRect(QRect(upright.topLeft(), upright.size() + QSize(1, 1)));
    QImage image = document_->render(page, upright.size(), options);
    if (rotation != 0 && !image.isNull())
        image = image.transformed(QTransform().rotate(rotation));
    return image;
}

} // namespace tw
