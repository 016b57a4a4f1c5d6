/*
 * Shows a local file in the preview: the constructor puts up a busy indicator and starts a task
 * that looks at the file off the main thread, decides by MIME type whether it is text, reads and
 * decodes its first textLimit bytes and splits them into shown lines. present then swaps the
 * indicator for either a read-only text view, fed a slice per event-loop turn by a zero-interval
 * single-shot timer, or a tile with the type icon, name, kind and size. Both paths end in finish,
 * which clears loading_ and emits loaded; a non-local URL goes straight to the tile.
 */
#include "App/Preview/QuickLookViewer.h"

#include "App/DesignSystem/BusyIndicator.h"
#include "App/DesignSystem/Format.h"
#include "App/Preview/PreviewSupport.h"
#include "App/Preview/TextDecoding.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace tw {

namespace {

// QMimeType::inherits also accepts subtypes, so a type derived from text/plain or from one of
// these names counts as text too.
bool isTextType(const QMimeType& type) {
    static const QStringList textual{QStringLiteral("text/plain"),
                                     QStringLiteral("application/json"),
                                     QStringLiteral("application/xml"),
                                     QStringLiteral("application/javascript"),
                                     QStringLiteral("application/x-yaml"),
                                     QStringLiteral("application/toml"),
                                     QStringLiteral("application/x-shellscript"),
                                     QStringLiteral("application/sql")};
    for (const QString& name : textual) {
        if (type.inherits(name))
            return true;
    }
    return false;
}

/// The file's first textLimit bytes, decoded in their own encoding.
DecodedText readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(QuickLookViewer::textLimit);
    // For example, a 500-byte file is read whole and is at its end, so it is complete; a larger
    // file stops at textLimit and is not.
    const bool complete = file.atEnd();
    DecodedText decoded = TextDecoding::decode(bytes, complete);
    // A CR at the cut may be the first half of a CR LF: the line it ends shows as the last.
    if (!complete && decoded.text.endsWith(QLatin1Char('\r')))
        decoded.text.chop(1);
    return decoded;
}

} // namespace

bool QuickLookViewer::isTextLike(const QString& path) {
    QMimeDatabase types;
    const QMimeType byName = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // The default type (application/octet-stream) means the extension told nothing, so only then
    // is the content read.
    if (!byName.isDefault())
        return isTextType(byName);
    // No extension the system knows: look at the content.
    return isTextType(types.mimeTypeForFile(path, QMimeDatabase::MatchContent));
}

// For example, "ab\r\ncd\n" gives "ab", "cd" and a last empty entry, and an empty text gives one
// empty entry. A 4,500-character line gives pieces of 2,000, then continuationMark plus 2,000,
// then continuationMark plus 500.
QStringList QuickLookViewer::shownLines(const QString& text) {
    QStringList lines;
    const QChar* chars = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (;;) {
        // A line ends at CR LF, LF or a lone CR: each is one break, and none stays in a line.
        qsizetype end = start;
        while (end < size && chars[end] != QLatin1Char('\n') && chars[end] != QLatin1Char('\r'))
            ++end;
        qsizetype at = start;
        bool continued = false;
        while (end - at > lineLimit) {
            qsizetype cut = at + lineLimit;
            // Never between the two halves of a surrogate pair.
            if (text.at(cut).isLowSurrogate())
                --cut;
            QString piece = text.mid(at, cut - at);
            if (continued)
                piece.prepend(QChar(continuationMark));
            lines.append(piece);
            continued = true;
            at = cut;
        }
        QString last = text.mid(at, end - at);
        if (continued)
            last.prepend(QChar(continuationMark));
        lines.append(last);
        if (end == size)
            break;
        start = end + 1;
        // A CR directly followed by LF is skipped as a single break, so CR LF never yields an
        // empty line between.
        if (chars[end] == QLatin1Char('\r') && start < size && chars[start] == QLatin1Char('\n'))
            ++start;
    }
    return lines;
}

QuickLookViewer::QuickLookViewer(const QUrl& url, const FileItem& item, bool compact,
                                 QWidget* parent)
    : QWidget(parent), item_(item), compact_(compact), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("quickLookViewer"));
    setAccessibleName(item.name);
    feedTimer_.setSingleShot(true);
    feedTimer_.setInterval(0);
    connect(&feedTimer_, &QTimer::timeout, this, &QuickLookViewer::feedText);
    if (!url.isLocalFile()) {
        // The item's own size is used here, and -1 (unknown) leaves the size out of the tile.
        showTile(item.sizeBytes.value_or(-1));
        return;
    }
    busy_ = new BusyIndicator(compact ? 24 : 32, this);
    layout_->addStretch(1);
    layout_->addWidget(busy_, 0, Qt::AlignHCenter);
    layout_->addStretch(1);
    // The work lambda captures only the path, not this, and checks for cancellation between the
    // steps that may read the file.
    task_ = runTask(
        this,
        [path = url.toLocalFile()] {
            Look look;
            const QFileInfo info(path);
            // A directory or a missing file keeps the default Look: not text, size -1.
            if (!info.isFile())
                return look;
            look.size = info.size();
            Cancellation::checkpoint();
            look.isText = isTextLike(path);
            if (look.isText) {
                Cancellation::checkpoint();
                DecodedText decoded = readText(path);
                // A binary file named as text shows as a file, not as rows of garbage.
                look.isText = !decoded.binary;
                Cancellation::checkpoint();
                if (look.isText)
                    look.lines = shownLines(decoded.text);
            }
            return look;
        },
        [this](TaskResult<Look> result) {
            // A failed or cancelled task presents an empty Look, which becomes the tile.
            present(result.ok() ? std::move(result.value()) : Look{});
        });
}

QuickLookViewer::~QuickLookViewer() {
    // A read still running is cancelled together with the viewer.
    task_.cancel();
}

void QuickLookViewer::present(Look look) {
    // The indicator and its stretches go.
    while (QLayoutItem* entry = layout_->takeAt(0)) {
        // The stretches have no widget, so this deletes only the busy indicator.
        delete entry->widget();
        delete entry;
    }
    busy_ = nullptr;
    if (look.isText)
        showText(std::move(look.lines));
    else
        showTile(look.size >= 0 ? look.size : item_.sizeBytes.value_or(-1));
}

void QuickLookViewer::showText(QStringList lines) {
    layout_->setContentsMargins(0, 0, 0, 0);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("quickLookText"));
    text_->setReadOnly(true);
    text_->setUndoRedoEnabled(false);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (compact_)
        mono.setPointSizeF(mono.pointSizeF() * 0.9);
    text_->setFont(mono);
    text_->document()->setDocumentMargin(compact_ ? 8 : 16);
    text_->setAccessibleName(item_.name);
    text_->setAccessibleDescription(QStringLiteral("Text"));
    layout_->addWidget(text_);
    // The keyboard given to the viewer while the file was read moves to the text.
    setFocusProxy(text_);
    pending_ = std::move(lines);
    nextLine_ = 0;
    // The first slice goes in at once; any remainder waits for later turns.
    feedText();
}

void QuickLookViewer::feedText() {
    QElapsedTimer clock;
    clock.start();
    QTextCursor end(text_->document());
    end.movePosition(QTextCursor::End);
    // Some 16,000 characters at a time, until the turn's time is used.
    while (nextLine_ < pending_.size() && clock.elapsed() < sliceMs) {
        QString slice;
        while (nextLine_ < pending_.size() && slice.size() < 16'000) {
            // A newline is put before every line except the very first, so consecutive slices join
            // without a doubled or missing break.
            if (nextLine_ > 0)
                slice += QLatin1Char('\n');
            slice += pending_.at(nextLine_++);
        }
        end.insertText(slice);
    }
    if (nextLine_ < pending_.size()) {
        // A zero interval lets pending events run before the next slice.
        feedTimer_.start();
        return;
    }
    // The lines already handed over are released.
    pending_.clear();
    nextLine_ = 0;
    finish();
}

void QuickLookViewer::showTile(qint64 size) {
    const int tile = compact_ ? 64 : 128;
    layout_->addStretch(1);
    auto* icon = makeTile(item_, tile, this);
    layout_->addWidget(icon, 0, Qt::AlignHCenter);
    layout_->addSpacing(compact_ ? 8 : 16);
    auto* name = new QLabel(item_.name, this);
    name->setObjectName(QStringLiteral("quickLookName"));
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    QFont font = name->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * (compact_ ? 1.1 : 1.5));
    name->setFont(font);
    layout_->addWidget(name);
    // The detail reads as the kind, then " · " and the byte count when the size is known.
    QStringList details{Format::kind(item_)};
    if (size >= 0)
        details.append(Format::byteCount(size));
    auto* detail = new QLabel(details.join(QStringLiteral(" \u00b7 ")), this);
    detail->setObjectName(QStringLiteral("quickLookDetail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setAlignment(Qt::AlignCenter);
    // The placeholder colour makes the detail line more subdued than the name.
    detail->setForegroundRole(QPalette::PlaceholderText);
    layout_->addWidget(detail);
    layout_->addStretch(1);
    finish();
}

void QuickLookViewer::finish() {
    loading_ = false;
    Q_EMIT loaded();
}

} // namespace tw
