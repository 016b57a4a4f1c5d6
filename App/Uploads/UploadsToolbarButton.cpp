/*
 * A toolbar button's icon follows the upload manager, and a click on it toggles the model's
 * popover flag. While uploads are active it shows a progress ring with a moving arrow; otherwise
 * it shows a failure symbol or the idle symbol. refresh runs on each jobsChanged and palette
 * change, and, while uploads are active, on each 33 ms timer tick that advances phase_.
 * syncPopover runs on each change of the model's flag: it creates the popover the first time it is
 * needed and shows or hides it to match the flag. A click only flips the flag, and the popover
 * follows through syncPopover.
 */
#include "App/Uploads/UploadsToolbarButton.h"

#include "App/DesignSystem/Announcement.h"
#include "App/DesignSystem/SymbolIcons.h"
#include "App/DesignSystem/UploadingArrow.h"
#include "App/Model/AppModel.h"
#include "App/Uploads/UploadsPopover.h"
#include "StorageCore/Transfers/UploadManager.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {
constexpr int kRing = 17;
constexpr int kArrowFrameMs = 33; // about 30 frames a second while uploading
constexpr double kCycleMs = 1200;
constexpr int kSpokenPercentStep = 5;
} // namespace

UploadsToolbarButton::UploadsToolbarButton(AppModel& model, QWidget* parent)
    : QToolButton(parent), model_(model), animation_(new QTimer(this)) {
    setObjectName(QStringLiteral("uploadsButton"));
    setText(QStringLiteral("Uploads"));
    setAccessibleName(QStringLiteral("Uploads"));
    setToolTip(QStringLiteral("Show uploads"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(kRing, kRing));
    setAutoRaise(true);
    animation_->setInterval(kArrowFrameMs);
    connect(animation_, &QTimer::timeout, this, [this] {
        // Each tick adds 33/1200 = 0.0275 to the phase, so the arrow wraps back to 0 after about
        // 36 ticks, or 1.2 s.
        phase_ = std::fmod(phase_ + kArrowFrameMs / kCycleMs, 1.0);
        refresh();
    });
    connect(this, &QToolButton::clicked, this,
            [this] { model_.setUploadsPopoverShown(!model_.isUploadsPopoverShown()); });
    connect(model.uploads(), &UploadManager::jobsChanged, this, &UploadsToolbarButton::refresh);
    connect(&model, &AppModel::isUploadsPopoverShownChanged, this,
            &UploadsToolbarButton::syncPopover);
    refresh();
    // Opens the popover at once if the model already holds it shown.
    syncPopover();
}

UploadsToolbarButton::~UploadsToolbarButton() {
    // The popover goes with its button: the model must not think it is still open.
    if (popover_)
        popover_->disconnect(this);
    if (model_.isUploadsPopoverShown())
        model_.setUploadsPopoverShown(false);
}

QIcon UploadsToolbarButton::progressRing(double progress, double phase, const QPalette& palette) {
    // Without an application object the ratio falls back to 1.0. At a ratio of 2 the pixmap is 34
    // × 34 device pixels.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(kRing, kRing) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 px so the 2 px pen stays inside the 17 px square.
    const QRectF circle(1, 1, kRing - 2, kRing - 2);
    QColor track = palette.color(QPalette::WindowText);
    track.setAlphaF(0.15);
    painter.setPen(QPen(track, 2, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(circle);
    // The 0.02 floor gives the stub: progress 0 draws a 7.2° arc, and anything above 1 is cut to a
    // full ring.
    const double shown = std::clamp(std::max(progress, 0.02), 0.0, 1.0);
    painter.setPen(QPen(palette.color(QPalette::Highlight), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt angles run counter-clockwise from three o'clock in 1/16 degree: start at twelve and
    // sweep clockwise.
    painter.drawArc(circle, 90 * 16, -int(shown * 360 * 16));

    // The arrow sits in a 9 px square centred in the ring, 4 px from each edge.
    UploadingArrow::paint(&painter, QRectF(kRing / 2.0 - 4.5, kRing / 2.0 - 4.5, 9, 9),
                          palette.color(QPalette::Highlight), phase);
    return QIcon(pixmap);
}

void UploadsToolbarButton::refresh() {
    const UploadManager* uploads = model_.uploads();
    const auto& jobs = uploads->jobs();
    if (uploads->hasActiveUploads()) {
        face_ = Face::progress;
        const double progress = uploads->overallProgress();
        setIcon(progressRing(progress, phase_, palette()));
        // Said in steps (the ring moves on about 30 times a second): a screen reader hears a
        // new percentage once, and not every percent of a fast upload. Rounded down, so "100%"
        // is never said before everything was sent.
        const int percent = std::clamp(int(std::floor(progress * 100 + 1e-9)) / kSpokenPercentStep *
                                           kSpokenPercentStep,
                                       0, 100);
        Announcement::setDescription(this, QStringLiteral("Upload progress ") +
                                               QLocale().toString(percent) + QStringLiteral("%"));
        // Started only when idle: restarting a running timer would push its next tick back.
        if (!animation_->isActive())
            animation_->start();
        return;
    }
    animation_->stop();
    // The next upload starts with the arrow at the start of its cycle.
    phase_ = 0;
    const bool failed = std::any_of(jobs.begin(), jobs.end(), [](const UploadJob& job) {
        return job.state.kind == UploadJob::State::Kind::failed;
    });
    face_ = failed ? Face::failure : Face::idle;
    setIcon(SymbolIcons::icon(failed ? QStringLiteral("exclamationmark.arrow.circlepath")
                                     : QStringLiteral("arrow.up.circle")));
    Announcement::setDescription(this, QString());
}

void UploadsToolbarButton::syncPopover() {
    const bool shown = model_.isUploadsPopoverShown();
    // Acts only when the popover is not already visible; a hidden popover is reused rather than
    // created again.
    if (shown && !(popover_ && popover_->isVisible())) {
        if (!popover_)
            popover_ = new UploadsPopover(model_, this);
        popover_->popUp(this);
        // popUp leaves the popover hidden when there is nothing to list.
        if (!popover_->isVisible())
            model_.setUploadsPopoverShown(false); // nothing to list
    } else if (!shown && popover_ && popover_->isVisible()) {
        popover_->hide();
    }
}

void UploadsToolbarButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The icon is a pixmap painted from the palette, so a new palette needs a new ring.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

} // namespace tw
