#pragma once

#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Domain/FileModel.h"

#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QPlainTextEdit;
class QVBoxLayout;

namespace tw {

/// The preview of any other local file (documents, text, files of unknown type): text-like
/// files as read-only text (their first MiB, in the encoding they were written in:
/// TextDecoding), anything else, and text-named files that turn out binary, as the file's type
/// tile with its name, kind and size. Smaller in the
/// quick-look panel.
///
/// The file is looked at and read by a task, never on the main thread. Its text reaches the
/// view a slice per turn of the event loop, and a line longer than lineLimit characters shows
/// in pieces of that length, each continued piece starting with continuationMark: laying out
/// a line of a whole MiB (minified JSON) would hold the window for seconds.
class QuickLookViewer : public QWidget {
    Q_OBJECT
public:
    /// The most of a text file that is shown.
    static constexpr qint64 textLimit = 1 << 20;
    /// The longest line shown as one; longer ones are cut into pieces of this length.
    static constexpr int lineLimit = 2000;
    /// Starts each piece that continues a cut line.
    static constexpr char16_t continuationMark = u'\u21AA';
    /// The time one turn of the event loop may spend putting text into the view.
    static constexpr int sliceMs = 8;

    QuickLookViewer(const QUrl& url, const FileItem& item, bool compact, QWidget* parent = nullptr);
    ~QuickLookViewer() override;

    /// True while the file is read or its text still goes into the view.
    bool isLoading() const { return loading_; }
    /// True when the file shows as text (known once the task has looked at it).
    bool showsText() const { return text_ != nullptr; }
    QPlainTextEdit* textView() const { return text_; }
    /// Whether a file of that name and content shows as text: a text type, or no known type
    /// and no NUL byte in its first bytes. Reads the file: for tasks only.
    static bool isTextLike(const QString& path);
    /// The text as shown, a line per entry: split at CR LF, LF and lone CR alike (the breaks
    /// themselves are not kept, so wherever the view's pieces are cut a CR LF stays one break),
    /// lines longer than lineLimit cut into marked pieces.
    static QStringList shownLines(const QString& text);

Q_SIGNALS:
    /// All there is to show is in the view.
    void loaded();

private:
    struct Look {
        bool isText = false;
        QStringList lines;
        qint64 size = -1;
    };
    void present(Look look);
    void showText(QStringList lines);
    void showTile(qint64 size);
    void feedText();
    void finish();

    FileItem item_;
    bool compact_;
    QVBoxLayout* layout_;
    QWidget* busy_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QStringList pending_;
    qsizetype nextLine_ = 0;
    QTimer feedTimer_;
    TaskHandle task_;
    bool loading_ = true;
};

} // namespace tw
