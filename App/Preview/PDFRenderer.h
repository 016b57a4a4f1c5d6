#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QPdfDocument;

namespace tw {

/// The worker side of a PDF shown in a preview: the file opened twice, one document for the
/// rendering tasks (one at a time) and one for the search tasks (one at a time), and the page
/// sizes read once.
///
/// Qt PDF serialises every call into pdfium behind one process-wide lock, and a QPdfDocument
/// is a QObject without thread guarantees. So the main thread never calls into a document:
/// it renders and searches through tasks only. Each render task renders one tile and each
/// search task a few pages, so that neither waits long behind the other.
class PDFRenderer {
public:
    /// Tiles are squares of this many device pixels (the last row and column are smaller).
    static constexpr int tileSize = 512;

    /// What opening a file gave: the renderer, or none and whether a password is what it
    /// lacks.
    struct Opened {
        std::shared_ptr<PDFRenderer> renderer;
        /// The file is encrypted and the password given (or no password) does not open it.
        bool needsPassword = false;
    };

    /// Opens the file twice on the calling worker, with the password when one is given (an
    /// encrypted file whose user password is empty opens without one); no renderer when the
    /// file is not a readable PDF with pages or the password does not open it. The documents
    /// drop their copy of the password once open. Blocks: for tasks only.
    static Opened open(const QString& path, const QString& password = {});

    ~PDFRenderer();
    PDFRenderer(const PDFRenderer&) = delete;
    PDFRenderer& operator=(const PDFRenderer&) = delete;

    int pageCount() const { return int(pageSizes_.size()); }
    /// Page sizes in points, unturned.
    const QList<QSizeF>& pageSizes() const { return pageSizes_; }

    /// Renders the part `tile` of a page turned clockwise by `rotation` degrees and scaled to
    /// `pagePixels` (the turned page's size in device pixels): an image of tile's size. Blocks:
    /// for tasks only.
    QImage renderTile(int page, int rotation, QSize pagePixels, QRect tile);
    /// The places of `text` (ignoring case) on a page: for each match, its outline in page
    /// points (unturned page, origin top left), one rectangle per line it covers. The page is
    /// read once for all its matches. Blocks: for tasks only.
    QList<QList<QRectF>> findOnPage(int page, const QString& text);
    /// Called on the searching thread before each page is searched (null: nothing is called).
    static void setSearchObserver(std::function<void(int page)> observer);
    /// Called on the rendering thread before each tile is rendered (null: nothing is called).
    static void setRenderObserver(std::function<void()> observer);

private:
    PDFRenderer() = default;

    std::mutex mutex_;
    std::unique_ptr<QPdfDocument> document_;
    std::mutex searchMutex_;
    std::unique_ptr<QPdfDocument> searchDocument_;
    QList<QSizeF> pageSizes_;
};

} // namespace tw
