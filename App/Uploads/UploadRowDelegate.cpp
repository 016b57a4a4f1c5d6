/*
 * Paints the rows of upload-job lists and handles their input. Each row shows a file-type icon,
 * the file name, a progress bar for active jobs and a status caption, plus at most one trailing
 * control chosen from the job's state. control chooses that control and controlRect places it at
 * the row's right edge; paint, mouse releases, tooltips, accessibility controls and key presses
 * all use the same pair, so they agree. Presses never change the job: emitRequest turns them into
 * stop, retry or reconnect signals for the owner to act on. Views must be passed to attach to get
 * keyboard handling, and account data comes from the lookup given at construction.
 */
#include "App/Uploads/UploadRowDelegate.h"

#include "App/DesignSystem/AccountIcon.h"
#include "App/DesignSystem/DesignSystem.h"
#include "App/DesignSystem/FileTypeIcon.h"
#include "App/DesignSystem/Format.h"
#include "App/DesignSystem/ListRowFrame.h"
#include "App/DesignSystem/SymbolIcons.h"
#include "App/DesignSystem/UploadingArrow.h"

#include "App/Uploads/FileRowMetrics.h"
#include "App/Uploads/UploadJobListModel.h"
#include "StorageCore/Domain/StorageAccount.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace tw {

namespace {

using namespace FileRowMetrics;

// Side in pixels of the square that holds the stop or retry symbol.
constexpr int kSymbol = 18;

QString sizeText(qint64 bytes) { return Format::byteCount(bytes); }

// Separator placed between the status and the destination name.
const QString kDash = QStringLiteral(" \u2014 ");

// Tooltip words for the symbol controls. Reconnect draws its own labelled button, so it gets an
// empty string like none, and helpEvent treats an empty string as no tooltip.
QString helpTip(UploadRowDelegate::Control control) {
    switch (control) {
    case UploadRowDelegate::Control::stop:
        return QStringLiteral("Stop");
    case UploadRowDelegate::Control::retry:
        return QStringLiteral("Try again");
    case UploadRowDelegate::Control::none:
    case UploadRowDelegate::Control::reconnect:
        break;
    }
    return {};
}

} // namespace

UploadRowDelegate::UploadRowDelegate(AccountLookup account, QObject* parent)
    : QStyledItemDelegate(parent), account_(std::move(account)) {}

// Text of the caption under the file name. For example, an upload at 5 MB of a 12 MB file bound
// for Docs gives "5 MB of 12 MB — Docs", in the byte format of Format::byteCount. A failed job
// without an error object gets an empty caption.
QString UploadRowDelegate::statusText(const UploadJob& job) {
    using Kind = UploadJob::State::Kind;
    switch (job.state.kind) {
    case Kind::queued:
        return QStringLiteral("Waiting") + kDash + job.destinationName;
    case Kind::uploading:
        return sizeText(job.bytesSent) + QStringLiteral(" of ") + sizeText(job.file.sizeBytes) +
               kDash + job.destinationName;
    case Kind::completed:
        return sizeText(job.file.sizeBytes) + kDash + job.destinationName;
    case Kind::cancelled:
        return QStringLiteral("Stopped");
    case Kind::failed:
        return job.state.error ? job.state.error->presentation().title : QString();
    }
    return {};
}

// Queued and uploading jobs can be stopped, and cancelled ones retried. A failure becomes
// reconnect only when three things hold: the error asks for reauthentication, the account is
// found, and the account is still in reauthRequired status. If the account is unknown or was
// reconnected meanwhile, retry is offered.
UploadRowDelegate::Control UploadRowDelegate::control(const UploadJob& job,
                                                      const std::optional<StorageAccount>& account) {
    using Kind = UploadJob::State::Kind;
    switch (job.state.kind) {
    case Kind::queued:
    case Kind::uploading:
        return Control::stop;
    case Kind::completed:
        return Control::none;
    case Kind::cancelled:
        return Control::retry;
    case Kind::failed:
        return job.state.error && job.state.error->code() == StorageError::Code::reauthRequired &&
                       account && account->status == StorageAccount::Status::reauthRequired
                   ? Control::reconnect
                   : Control::retry;
    }
    return Control::none;
}

// Places the control inside the right padding, centred vertically. Reconnect is sized to its text
// plus 16 px wide and one line plus 6 px high, e.g. text 80 px wide and 16 px high gives 96 by 22.
// Stop and retry use an 18 px square. none returns an empty rect, which contains no point.
QRect UploadRowDelegate::controlRect(const QRect& rowRect, Control control,
                                     const QFontMetrics& metrics) {
    if (control == Control::none)
        return {};
    const int width = control == Control::reconnect
                          ? metrics.horizontalAdvance(QStringLiteral("Reconnect\u2026")) + 16
                          : kSymbol;
    const int height = control == Control::reconnect ? metrics.height() + 6 : kSymbol;
    return QRect(rowRect.right() - kPadX - width + 1, rowRect.center().y() - height / 2, width,
                 height);
}

// Every attached view takes keyboard focus and has its keys filtered here. returnViews_ holds the
// views where Return also presses a control. A destroyed view is removed from it so the list holds
// no dangling pointers.
void UploadRowDelegate::attach(QAbstractItemView* view, bool returnPresses) {
    view->setFocusPolicy(Qt::StrongFocus);
    view->installEventFilter(this);
    if (returnPresses) {
        returnViews_.append(view);
        connect(view, &QObject::destroyed, this,
                [this](QObject* gone) { returnViews_.removeAll(gone); });
    }
}

// Returns null for an invalid index or for a model that is not an UploadJobListModel. The pointer
// refers into the list model, so it must not be used after a signal that can rebuild the list.
const UploadJob* UploadRowDelegate::jobAt(const QModelIndex& index) {
    const auto* list = qobject_cast<const UploadJobListModel*>(index.model());
    return list && index.isValid() ? &list->job(index.row()) : nullptr;
}

// With no lookup function set, no job has an account.
std::optional<StorageAccount> UploadRowDelegate::accountOf(const UploadJob& job) const {
    return account_ ? account_(job.accountID) : std::nullopt;
}

UploadRowDelegate::Control UploadRowDelegate::controlOf(const UploadJob& job) const {
    return control(job, accountOf(job));
}

// Shared by keyboard presses and accessibility presses; it acts only when the row has a control.
bool UploadRowDelegate::press(const QModelIndex& index) {
    const UploadJob* job = jobAt(index);
    if (!job)
        return false;
    const Control trailing = controlOf(*job);
    if (trailing == Control::none)
        return false;
    emitRequest(*job, trailing);
    return true;
}

// Describes the row's single control to assistive tools, with the file name in its name so that
// rows can be told apart. Rows without a job or without a control report none.
QList<RowControls::Control> UploadRowDelegate::rowControls(const QAbstractItemView* view,
                                                           const QModelIndex& index) const {
    const UploadJob* found = jobAt(index);
    if (!found)
        return {};
    const UploadJob& job = *found;
    const Control trailing = controlOf(job);
    RowControls::Control button;
    switch (trailing) {
    case Control::none:
        return {};
    case Control::stop:
        button.name = QStringLiteral("Stop uploading ") + job.file.name;
        break;
    case Control::retry:
        button.name = QStringLiteral("Retry ") + job.file.name;
        break;
    case Control::reconnect:
        button.name = QStringLiteral("Reconnect\u2026");
        break;
    }
    button.description = helpTip(trailing);
    button.rect = controlRect(view->visualRect(index), trailing, view->fontMetrics());
    return {button};
}

// Only control index 0 exists, matching the single entry that rowControls returns.
bool UploadRowDelegate::pressRowControl(QAbstractItemView*, const QModelIndex& index, int control) {
    return control == 0 && press(index);
}

void UploadRowDelegate::emitRequest(const UploadJob& job, Control trailing) {
    // Copies: the signal's receiver may change the queue, which rebuilds the list.
    const QUuid jobID = job.id;
    const QUuid accountID = job.accountID;
    switch (trailing) {
    case Control::none:
        break;
    case Control::stop:
        Q_EMIT stopRequested(jobID);
        break;
    case Control::retry:
        Q_EMIT retryRequested(jobID);
        break;
    case Control::reconnect:
        Q_EMIT reconnectRequested(accountID);
        break;
    }
}

bool UploadRowDelegate::eventFilter(QObject* watched, QEvent* event) {
    // The base class filters editors; the views this delegate is attached to are none.
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    if (!view)
        return QStyledItemDelegate::eventFilter(watched, event);
    // Events other than key presses pass through untouched.
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Any modifier other than the keypad flag stops the handling, so Shift+Space and Ctrl+Return
    // do nothing here.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Space presses a control on every attached view; Return does so only on views attached with
    // returnPresses.
    if (key->key() != Qt::Key_Space && !(isReturn && returnViews_.contains(view)))
        return false;
    // A row without a control leaves the key to others (Return to the pane's default action).
    return press(view->currentIndex());
}

// The height fits the name line, a 3 px gap, the 4 px bar, another 3 px gap and the caption line
// at 85% size, or the icon if that is taller, plus padding above and below. The width is a fixed
// 340 px suggestion. Room for the bar is kept even for finished jobs, so all rows share one
// height, as the uniform item sizes in the views expect.
QSize UploadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics name(option.font);
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QFontMetrics caption(small);
    const int text = name.height() + 3 + 4 + 3 + caption.height();
    return QSize(340, std::max(kIcon, text) + 2 * kPadY);
}

void UploadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const UploadJob* found = jobAt(index);
    if (!found)
        return;
    const UploadJob& job = *found;
    const std::optional<StorageAccount> account = accountOf(job);
    const QPalette& palette = option.palette;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRect row = option.rect;
    const QRect icon(row.left() + kPadX, row.center().y() - kIcon / 2, kIcon, kIcon);
    FileTypeIcon::paint(painter, icon, FileKinds::classify(job.file.mimeType, job.file.name),
                        FileKinds::pathExtension(job.file.name));
    // A filled circle with an arrow at the icon's lower-right corner marks a job that is
    // uploading. It overhangs the icon by 4 px on each of those sides.
    if (job.isUploading()) {
        const QRect badge(icon.right() - 8 + 4, icon.bottom() - 8 + 4, 16, 16);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette.color(QPalette::Highlight));
        painter->drawEllipse(badge);
        UploadingArrow::paint(painter, badge.adjusted(2, 2, -2, -2), Qt::white);
    }

    const Control trailing = control(job, account);
    const QFontMetrics metrics(option.font);
    const QRect controlArea = controlRect(row, trailing, metrics);
    const int textLeft = icon.right() + 1 + kGap;
    // Text stops 4 px before the control, or at the padding when there is no control. Widths are
    // clamped at 0 for very narrow rows.
    const int textRight = (trailing == Control::none ? row.right() - kPadX : controlArea.left() - 4);
    const int textWidth = std::max(0, textRight - textLeft);

    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QFontMetrics captionMetrics(small);
    // Height of the text block, as in sizeHint but without the bar for inactive jobs, so the lines
    // are centred vertically in both cases.
    const int lines = metrics.height() + 3 + (job.isActive() ? 4 + 3 : 0) + captionMetrics.height();
    int y = row.center().y() - lines / 2;

    painter->setPen(palette.color(QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(QRect(textLeft, y, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(job.file.name, Qt::ElideMiddle, textWidth));
    y += metrics.height() + 3;

    if (job.isActive()) {
        const QRect track(textLeft, y, textWidth, 4);
        painter->setPen(Qt::NoPen);
        QColor trackColor = palette.color(QPalette::Text);
        trackColor.setAlphaF(0.12);
        painter->setBrush(trackColor);
        painter->drawRoundedRect(track, 2, 2);
        // Progress is clamped to 0..1, e.g. 0.25 over a 200 px track fills 50 px. Nothing is
        // filled when the result is under one pixel.
        const int filled = int(textWidth * std::clamp(job.progress(), 0.0, 1.0));
        if (filled > 0) {
            painter->setBrush(palette.color(QPalette::Highlight));
            painter->drawRoundedRect(QRect(textLeft, y, filled, 4), 2, 2);
        }
        y += 4 + 3;
    }

    int captionLeft = textLeft;
    // When the account is known, a 6 px account dot comes before the caption and moves it 10 px to
    // the right.
    if (account) {
        const QRect dot(captionLeft, y + (captionMetrics.height() - 6) / 2, 6, 6);
        AccountDot::paint(painter, dot, *account);
        captionLeft += 6 + 4;
    }
    const bool failed = job.state.kind == UploadJob::State::Kind::failed;
    painter->setFont(small);
    painter->setPen(failed ? DS::failureColor() : palette.color(QPalette::PlaceholderText));
    const int captionWidth = std::max(0, textRight - captionLeft);
    // Failed captions take the failure colour. The caption is elided from the left so that its end
    // stays visible.
    painter->drawText(QRect(captionLeft, y, captionWidth, captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(statusText(job), Qt::ElideLeft, captionWidth));

    // The keyboard's row has a ring: there Space presses its control.
    DS::paintListRowFrame(painter, option, row, row.left() + 52);

    painter->setFont(option.font);
    // The control is painted last, so it lies on top of the row frame.
    switch (trailing) {
    case Control::none:
        break;
    case Control::stop:
        SymbolIcons::icon(QStringLiteral("xmark.circle.fill"))
            .paint(painter, controlArea, Qt::AlignCenter, QIcon::Normal);
        break;
    case Control::retry:
        SymbolIcons::icon(QStringLiteral("arrow.clockwise.circle.fill"))
            .paint(painter, controlArea, Qt::AlignCenter, QIcon::Normal);
        break;
    // Reconnect is drawn as a real push button in the view's style, or in the application style
    // when no widget is given.
    case Control::reconnect: {
        QStyleOptionButton button;
        button.rect = controlArea;
        button.text = QStringLiteral("Reconnect\u2026");
        button.state = QStyle::State_Enabled;
        button.palette = palette;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
        break;
    }
    }
    painter->restore();
}

// Only a left-button release inside the control's rect acts; every other event goes to the base
// class. The rect is computed the same way as in paint, so a click acts only where the control was
// drawn.
bool UploadRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const UploadJob* found = jobAt(index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!found || mouse->button() != Qt::LeftButton)
        return false;
    const UploadJob& job = *found;
    const Control trailing = controlOf(job);
    if (!controlRect(option.rect, trailing, QFontMetrics(option.font))
             .contains(mouse->position().toPoint()))
        return false;
    if (trailing == Control::none)
        return false;
    emitRequest(job, trailing);
    return true;
}

// Shows the tip only over a control that has one. Anywhere else in the row the tooltip is hidden
// and the event is still reported as handled, so no tooltip comes up from the model.
bool UploadRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    const UploadJob* found = jobAt(index);
    if (!found || !event)
        return false;
    const UploadJob& job = *found;
    const Control trailing = controlOf(job);
    if (controlRect(option.rect, trailing, QFontMetrics(option.font)).contains(event->pos())) {
        const QString tip = helpTip(trailing);
        if (!tip.isEmpty()) {
            QToolTip::showText(event->globalPos(), tip, view);
            return true;
        }
    }
    QToolTip::hideText();
    return true;
}

} // namespace tw
