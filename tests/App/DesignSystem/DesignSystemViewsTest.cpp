// The shared views: palette wrapping, the combined usage bar's segments and texts, the
// empty-state view's symbols, buttons and recovery, alerts, button room and elided labels.
#include "App/DesignSystem/AlertBox.h"
#include "App/DesignSystem/ButtonStyle.h"
#include "App/DesignSystem/CombinedUsageBar.h"
#include "App/DesignSystem/ContentUnavailableView.h"
#include "App/DesignSystem/DesignSystem.h"
#include "App/DesignSystem/DisplayText.h"
#include "App/DesignSystem/ElidedLabel.h"
#include "App/DesignSystem/SymbolIcons.h"
#include "App/DesignSystem/WindowPlacement.h"
#include "tests/support/DarkPalette.h"

#include <QApplication>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

using namespace tw;
using Code = StorageError::Code;

namespace {

StorageAccount drive(int color, std::optional<StorageQuota> quota) {
    StorageAccount account;
    account.id = QUuid::createUuid();
    account.colorIndex = color;
    account.quota = quota;
    return account;
}

} // namespace

TEST(AccountPalette, AnyIndexWrapsIntoTheEightColours) {
    const auto& colors = DS::AccountPalette::colors();
    ASSERT_EQ(colors.size(), 8);
    EXPECT_EQ(DS::AccountPalette::color(8), colors[0]);
    EXPECT_EQ(DS::AccountPalette::color(-1), colors[7]);
    EXPECT_EQ(DS::AccountPalette::color(-17), colors[7]);
}

TEST(CombinedUsageBar, SegmentsFollowTheGivenOrderAndScale) {
    const qint64 gb = 1073741824;
    const QList<StorageAccount> accounts{drive(3, StorageQuota(1, 100 * gb)),
                                         drive(1, StorageQuota(50 * gb, 100 * gb)),
                                         drive(2, std::nullopt), drive(4, StorageQuota(0, gb))};
    // Against the total limit: a one-byte account still gets 2 points; unused and quota-less
    // accounts add nothing; the order is the accounts' own.
    auto segments = CombinedUsageBar::segments(accounts, 200 * gb, 400);
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0], std::make_pair(3, 2.0));
    EXPECT_EQ(segments[1], std::make_pair(1, 100.0));
    // Without a limit the bar is the total used.
    segments = CombinedUsageBar::segments(accounts, std::nullopt, 400);
    EXPECT_NEAR(segments[1].second, 400.0, 0.001);
    EXPECT_TRUE(CombinedUsageBar::segments({drive(0, std::nullopt)}, std::nullopt, 400).isEmpty());

    EXPECT_EQ(CombinedUsageBar::accessibleValue(accounts, std::nullopt), QStringLiteral("50 GB used"));
    EXPECT_EQ(CombinedUsageBar::accessibleValue(accounts, 200 * gb), QStringLiteral("50 GB of 200 GB"));
}

TEST(ContentUnavailableView, TheRecoveryButtonMatchesTheErrorAndIsOptionalInline) {
    ContentUnavailableView pane;
    QSignalSpy recovered(&pane, &ContentUnavailableView::recover);
    pane.showError(StorageError(Code::offline));
    pane.show();
    EXPECT_EQ(pane.findChild<QLabel*>()->property("symbol").toString(), QStringLiteral("wifi.slash"));
    EXPECT_EQ(pane.recoveryButton()->isVisible(),
              StorageError(Code::offline).presentation().recovery.has_value());

    pane.showError(StorageError(Code::reauthRequired));
    EXPECT_EQ(pane.findChild<QLabel*>()->property("symbol").toString(),
              QStringLiteral("exclamationmark.triangle"));
    ASSERT_TRUE(pane.recoveryButton()->isVisible());
    EXPECT_EQ(pane.recoveryButton()->text(), QStringLiteral("Reconnect"));
    pane.recoveryButton()->click();
    ASSERT_EQ(recovered.count(), 1);
    EXPECT_EQ(recovered.first().first().value<RecoveryAction>(), RecoveryAction::reconnect);

    pane.showError(StorageError(Code::permissionDenied));
    EXPECT_FALSE(pane.recoveryButton()->isVisible());
    // A message after a failure offers no recovery of the failure before it.
    pane.showError(StorageError(Code::reauthRequired));
    pane.showMessage(QStringLiteral("folder"), QStringLiteral("Folder Is Empty"), QString());
    EXPECT_FALSE(pane.recoveryButton()->isVisible());
    EXPECT_FALSE(pane.findChild<QLabel*>(QStringLiteral("stateDescription"))->isVisible());

    ContentUnavailableView quiet(ContentUnavailableView::Shape::row);
    quiet.setOffersRecovery(false);
    quiet.showError(StorageError(Code::reauthRequired));
    quiet.show();
    EXPECT_FALSE(quiet.recoveryButton()->isVisible());
    ContentUnavailableView offering(ContentUnavailableView::Shape::row);
    offering.showError(StorageError(Code::reauthRequired));
    offering.show();
    EXPECT_TRUE(offering.recoveryButton()->isVisible());
}

TEST(ContentUnavailableView, ButtonsLastUntilTheNextStateAndTheSpinnerShowsAlone) {
    ContentUnavailableView pane;
    pane.show();
    pane.showMessage(QStringLiteral("folder"), QStringLiteral("No Photos Here"),
                     QStringLiteral("Choose All to see everything in this folder."));
    int clicks = 0;
    QObject::connect(pane.addButton(QStringLiteral("Show All"), QStringLiteral("stateShowAll")),
                     &QPushButton::clicked, [&] { ++clicks; });
    auto* showAll = pane.findChild<QPushButton*>(QStringLiteral("stateShowAll"));
    ASSERT_NE(showAll, nullptr);
    EXPECT_TRUE(showAll->isVisible());
    showAll->click();
    EXPECT_EQ(clicks, 1);

    pane.showSpinner();
    EXPECT_TRUE(pane.isSpinning());
    EXPECT_FALSE(showAll->isVisible());
    EXPECT_TRUE(pane.title().isEmpty());
    for (const char* name : {"stateSymbol", "stateTitle", "stateDescription"})
        EXPECT_FALSE(pane.findChild<QLabel*>(QString::fromLatin1(name))->isVisible()) << name;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pane.findChild<QPushButton*>(QStringLiteral("stateShowAll")), nullptr);

    // A labelled spinner reads its label under it and to assistive technologies.
    pane.showSpinner(QStringLiteral("Searching\u2026"));
    EXPECT_TRUE(pane.findChild<QLabel*>(QStringLiteral("stateDescription"))->isVisible());
    EXPECT_EQ(pane.description(), QStringLiteral("Searching\u2026"));
    EXPECT_EQ(pane.accessibleName(), QStringLiteral("Searching\u2026"));

    pane.showError(StorageError(Code::network));
    EXPECT_FALSE(pane.isSpinning());
    EXPECT_EQ(pane.title(), StorageError(Code::network).presentation().title);
}

/// The colour of the most opaque pixel of the view's symbol: the ink it is drawn in.
QColor symbolInk(const ContentUnavailableView& view) {
    const QImage image =
        view.findChild<QLabel*>(QStringLiteral("stateSymbol"))->pixmap().toImage();
    QColor ink(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor pixel = image.pixelColor(x, y); pixel.alpha() > ink.alpha())
                ink = pixel;
    return ink;
}

bool sameColour(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

TEST(ContentUnavailableView, ARowFailureWarnsInOrangeAndWhatFollowsIsInTheTextColour) {
    const QPalette original = QApplication::palette();
    ContentUnavailableView row(ContentUnavailableView::Shape::row);
    row.show();
    // Whatever failed, the row shows the filled triangle in orange.
    for (const Code code : {Code::offline, Code::reauthRequired, Code::network}) {
        SCOPED_TRACE(int(code));
        row.showError(StorageError(code));
        EXPECT_EQ(row.symbol(), QStringLiteral("exclamationmark.triangle.fill"));
        EXPECT_PRED2(sameColour, symbolInk(row), DS::failureColor());
    }
    // It stays orange in another palette, and a message after it is in the text colour again.
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents(); // a window takes the new palette from the event loop
    ASSERT_EQ(row.palette().color(QPalette::WindowText), QColor(0xF0, 0xF0, 0xF0));
    EXPECT_PRED2(sameColour, symbolInk(row), DS::failureColor());
    row.showMessage(QStringLiteral("folder"), QStringLiteral("Folder Is Empty"), QString());
    EXPECT_PRED2(sameColour, symbolInk(row), QColor(0xF0, 0xF0, 0xF0));
    QApplication::setPalette(original);

    // A pane's failure is drawn in the text colour, as the rest of the pane.
    ContentUnavailableView pane;
    pane.show();
    pane.showError(StorageError(Code::network));
    EXPECT_PRED2(sameColour, symbolInk(pane), pane.palette().color(QPalette::WindowText));
}

// A pane's texts stand centred under its symbol and above its buttons however wide the pane
// is, short ones and ones that wrap in the column's width alike.
TEST(ContentUnavailableView, APanesTextsAreCentredInAPaneOfAnyWidth) {
    const QString wrapping = QStringLiteral(
        "It is too long to play without a known size. You can download it or open it with "
        "another app on this computer.");
    for (const int width : {420, 720, 960, 1400}) {
        for (const QString& description : {QStringLiteral("This file is empty."), wrapping}) {
            SCOPED_TRACE(std::to_string(width) + " " + description.toStdString());
            ContentUnavailableView pane(QStringLiteral("doc.fill"), QStringLiteral("Empty File"),
                                        description);
            pane.addButton(QStringLiteral("Download\u2026"), QStringLiteral("Download"));
            pane.resize(width, 600);
            pane.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
            const int centre = pane.rect().center().x();
            for (const char* name : {"stateSymbol", "stateTitle", "stateDescription"}) {
                auto* label = pane.findChild<QLabel*>(QString::fromLatin1(name));
                const QRect drawn = label->contentsRect().translated(label->mapTo(&pane, QPoint()));
                // The text's own extent inside its label, as the label aligns it.
                const int textWidth =
                    label->pixmap().isNull()
                        ? std::min(label->fontMetrics().horizontalAdvance(label->text()),
                                   drawn.width())
                        : label->pixmap().deviceIndependentSize().toSize().width();
                const QRect text = QStyle::alignedRect(Qt::LeftToRight, label->alignment(),
                                                       QSize(textWidth, drawn.height()), drawn);
                EXPECT_LE(std::abs(text.center().x() - centre), 2)
                    << name << " at " << text.left() << ".." << text.right();
                if (label->pixmap().isNull()) {
                    EXPECT_LE(label->width(), 440) << name;
                }
            }
            auto* description_ = pane.findChild<QLabel*>(QStringLiteral("stateDescription"));
            if (description == wrapping && width >= 720) {
                EXPECT_GE(description_->width(), 400) << "wraps in the column's width";
            }
        }
    }
}

TEST(ElidedLabel, FitsItsLaidOutWidthWhenShownAndAfterChangesWhileHidden) {
    const QString longText = QStringLiteral("A rather long account name that cannot fit in the row");
    QWidget row;
    row.setFixedWidth(120);
    auto* layout = new QHBoxLayout(&row);
    auto* label = new ElidedLabel(longText, Qt::ElideRight, &row);
    layout->addWidget(label);

    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_EQ(label->fullText(), longText);
    EXPECT_EQ(label->toolTip(), longText);

    // Changed while hidden, then shown again at the same size.
    label->hide();
    const QString other = QStringLiteral("Another name much too long for a row this narrow");
    label->setText(other);
    label->show();
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(other.startsWith(label->text().chopped(1)));

    label->setText(QStringLiteral("Short"));
    EXPECT_EQ(label->text(), QStringLiteral("Short"));
}

// The label asks for its whole text: beside a stretch it shows it whole; squeezed, it is cut at
// its end; widened again, it is whole again.
TEST(ElidedLabel, ShowsItsWholeTextWhereThereIsRoomAndCutsItsEndWhereThereIsNot) {
    const QString name = QStringLiteral("Quarterly field survey of the northern district.pdf");
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* label = new ElidedLabel(name, Qt::ElideRight, &row);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(new QPushButton(QStringLiteral("OK"), &row));
    row.resize(label->sizeHint().width() + 200, 40);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(label->text(), name);
    EXPECT_FALSE(label->isElided());

    row.resize(220, 40);
    QApplication::processEvents();
    EXPECT_TRUE(label->isElided());
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(name.startsWith(label->text().chopped(1))) << label->text().toStdString();
    EXPECT_EQ(label->toolTip(), name);
    EXPECT_EQ(label->accessibleName(), name);

    row.resize(label->sizeHint().width() + 200, 40);
    QApplication::processEvents();
    EXPECT_EQ(label->text(), name);
}

// A window placed as it is shown (as the preview windows are) on a platform that has not told
// its frame yet (X11 before the window manager framed it; the offscreen platform here): room
// is left for the title bar and borders the window manager adds, inside the available area.
TEST(WindowPlacement, AWindowPlacedAsItIsShownLeavesRoomForItsTitleBar) {
    struct PlacedOnShow : QWidget {
        QSize wanted;
        const QWidget* over = nullptr;
        void showEvent(QShowEvent* event) override {
            if (!event->spontaneous())
                WindowPlacement::place(this, wanted, over);
            QWidget::showEvent(event);
        }
    };
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;
    WindowPlacement::place(&main, QSize(500, 400), nullptr);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    struct Case {
        const char* name;
        QSize wanted;
        const QWidget* over;
    };
    for (const Case& c : {Case{"taller than the screen", QSize(700, 2000), nullptr},
                          Case{"over a window", QSize(400, 300), &main},
                          Case{"as large as the screen", area.size(), &main}}) {
        SCOPED_TRACE(c.name);
        PlacedOnShow window;
        window.wanted = c.wanted;
        window.over = c.over;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QRect frame = window.geometry().marginsAdded(WindowPlacement::defaultFrame);
        EXPECT_TRUE(area.contains(frame))
            << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
            << frame.height() << " on " << area.width() << "x" << area.height();
    }
}

// A window placed before the window manager framed it, with the guessed frame, is moved once
// the real frame is reported: here one whose bottom border is a pixel thicker than the guess.
TEST(WindowPlacement, AWindowIsKeptOnScreenOnceItsFrameIsReported) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QMargins reported(1, 36, 1, 5);
    QWidget window;
    WindowPlacement::place(&window, area.size(), nullptr);
    const QRect placed = window.geometry();
    ASSERT_FALSE(area.contains(placed.marginsAdded(reported))); // the guess leaves it a pixel out
    bool framed = false;
    WindowPlacement::settleWhenFramed(
        &window, [&framed, reported](const QWidget*) { return framed ? reported : QMargins(); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.geometry(), placed); // nothing reported, nothing moved

    framed = true; // the window manager frames it; the window system says so
    QExposeEvent exposed(QRegion(QRect(QPoint(0, 0), window.size())));
    QCoreApplication::sendEvent(window.windowHandle(), &exposed);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return area.contains(window.geometry().marginsAdded(reported));
    })) << window.geometry().y()
        << "+" << window.geometry().height();
    EXPECT_EQ(window.geometry().width(), placed.width());
    EXPECT_EQ(window.geometry().height(), placed.height() - 1);
}

TEST(AlertBox, WidensToShowItsWholeTitleAndCutsTheEndOfOneTooLongForTheScreen) {
    QWidget window;
    window.resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = WindowPlacement::availableArea(&window);

    const QString title = QStringLiteral("The storage service is having trouble right now.");
    auto* box = new AlertBox(&window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(QStringLiteral("Try again."));
    box->setInformativeText(QStringLiteral("The service did not answer in time."));
    box->setFullTitle(title);
    box->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_GE(box->width(), WindowPlacement::widthForTitle(title, area));
    // A message box fits itself to its texts again on every layout request.
    QEvent relayout(QEvent::LayoutRequest);
    QApplication::sendEvent(box, &relayout);
    EXPECT_GE(box->width(), WindowPlacement::widthForTitle(title, area));
    EXPECT_EQ(box->windowTitle(), title);
    EXPECT_TRUE(QRect(area).contains(box->geometry()));
    box->close();

    const QString endless = QStringLiteral("Disconnect ") + QString(200, QLatin1Char('W'));
    auto* wide = new AlertBox(&window);
    wide->setAttribute(Qt::WA_DeleteOnClose);
    wide->setText(endless);
    wide->setFullTitle(endless);
    wide->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wide));
    EXPECT_LE(wide->width(), area.width());
    EXPECT_TRUE(wide->windowTitle().endsWith(QChar(0x2026))) << wide->windowTitle().toStdString();
    EXPECT_TRUE(endless.startsWith(wide->windowTitle().chopped(1)));
    EXPECT_EQ(wide->fullTitle(), endless);
    EXPECT_EQ(wide->text(), endless); // the title line holds all of it
    wide->close();
}

// A title that the screen has room for is shown whole whatever its width to the fraction of a
// pixel: the box widens for it rather than cutting it.
TEST(AlertBox, ShowsEveryTitleTheScreenHasRoomForWhole) {
    QWidget window;
    window.resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = WindowPlacement::availableArea(&window);
    const QStringList titles{
        QStringLiteral("Personal is already connected."),
        QStringLiteral("Work is already connected."),
        QStringLiteral("Can't upload to Family › Holidays 2024"),
        QStringLiteral("Couldn't rename “quarterly-report-final.pdf”"),
        QStringLiteral("Delete “R&D notes” permanently?"),
        QStringLiteral("Disconnect Ilja’s Telegram?"),
    };
    const QFont original = QApplication::font();
    for (const qreal points : {9.0, 10.0, 11.5}) {
        QFont font = original;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        for (const QString& title : titles) {
            SCOPED_TRACE(title.toStdString() + " at " + std::to_string(points) + " pt");
            AlertBox box(&window);
            box.setText(QStringLiteral("OK"));
            box.setFullTitle(title);
            box.open();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
            EXPECT_EQ(box.windowTitle(), DisplayText::windowTitle(title));
            EXPECT_LE(box.width(), area.width());
            box.close();
        }
    }
    QApplication::setFont(original);
}

// Buttons keep room between their label, their menu arrow and their border, whatever the
// desktop's style gives.
TEST(ButtonStyle, ButtonsKeepRoomAroundTheirLabelAndArrow) {
    ButtonStyle style;
    const int arrow = style.pixelMetric(QStyle::PM_MenuButtonIndicator);
    for (const bool withMenu : {false, true}) {
        for (const char* text : {"OK", "Upload 3 Files", "Continue with Google"}) {
            SCOPED_TRACE(std::string(text) + (withMenu ? " with a menu" : ""));
            QPushButton plain(QString::fromLatin1(text));
            QPushButton button(QString::fromLatin1(text));
            button.setStyle(&style);
            QMenu menu;
            if (withMenu) {
                plain.setMenu(&menu);
                button.setMenu(&menu);
            }
            const int label = button.fontMetrics().horizontalAdvance(button.text());
            const int needed = label + 2 * ButtonStyle::padding + (withMenu ? arrow : 0);
            EXPECT_GE(button.sizeHint().width(), needed);
            EXPECT_GE(button.sizeHint().width(), plain.sizeHint().width());
            EXPECT_EQ(button.sizeHint().height(), plain.sizeHint().height());
        }
    }

    QToolButton plain;
    QToolButton button;
    button.setStyle(&style);
    QMenu menu;
    for (QToolButton* tool : {&plain, &button}) {
        tool->setText(QStringLiteral("Work › Reports"));
        tool->setToolButtonStyle(Qt::ToolButtonTextOnly);
        tool->setPopupMode(QToolButton::InstantPopup);
        tool->setMenu(&menu);
    }
    EXPECT_GE(button.sizeHint().width(), plain.sizeHint().width() + arrow);
}

// A flat tool button (a toolbar's, a player's) that Tab reaches is ringed in the highlight
// colour, in a light palette and a dark one; one that does not have the keyboard is not.
TEST(ButtonStyle, AToolButtonTheKeyboardReachedIsRingedInTheHighlight) {
    ButtonStyle style;
    for (const QPalette& palette : {QApplication::palette(), tw::test::darkPalette()}) {
        SCOPED_TRACE(palette.color(QPalette::Window).name().toStdString());
        QWidget window;
        window.setPalette(palette);
        auto* row = new QHBoxLayout(&window);
        QList<QToolButton*> buttons;
        for (int i = 0; i < 2; ++i) {
            auto* button = new QToolButton(&window);
            button->setStyle(&style);
            button->setAutoRaise(true);
            button->setIcon(SymbolIcons::icon(QStringLiteral("square.and.arrow.up"), button));
            button->setIconSize(QSize(18, 18));
            row->addWidget(button);
            buttons.append(button);
        }
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        const QColor highlight = palette.color(QPalette::Highlight);
        // The middle of each edge of the button, where the ring runs.
        const auto ringed = [&](QToolButton* button) {
            const QImage image = button->grab().toImage();
            const int w = image.width() / int(image.devicePixelRatio());
            const int h = image.height() / int(image.devicePixelRatio());
            const qreal ratio = image.devicePixelRatio();
            for (const QPoint at :
                 {QPoint(1, h / 2), QPoint(w - 2, h / 2), QPoint(w / 2, 1), QPoint(w / 2, h - 2)}) {
                const QColor pixel = image.pixelColor(at * ratio);
                if (std::abs(pixel.red() - highlight.red()) > 12 ||
                    std::abs(pixel.green() - highlight.green()) > 12 ||
                    std::abs(pixel.blue() - highlight.blue()) > 12)
                    return false;
            }
            return true;
        };
        buttons[0]->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(buttons[0], Qt::Key_Tab);
        ASSERT_TRUE(buttons[1]->hasFocus());
        EXPECT_TRUE(ringed(buttons[1]));
        EXPECT_FALSE(ringed(buttons[0]));
    }
}

// On a dark palette a disabled toolbar symbol must read as disabled: its ink is the palette's
// disabled text colour, not the enabled one greyed by Qt (which stays light).
TEST(SymbolIcons, DisabledSymbolsTakeThePalettesDisabledInk) {
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Active, QPalette::WindowText, QColor(240, 240, 240));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(90, 90, 90));
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    QApplication::setPalette(dark);
    const auto inkOf = [](const QPixmap& pixmap) {
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    return QColor(image.pixel(x, y));
        return QColor();
    };
    for (const char* symbol : {"pencil", "chevron.left", "plus"}) {
        SCOPED_TRACE(symbol);
        const QIcon icon = SymbolIcons::icon(QString::fromLatin1(symbol));
        EXPECT_EQ(inkOf(icon.pixmap(24, QIcon::Normal)), QColor(240, 240, 240));
        EXPECT_EQ(inkOf(icon.pixmap(24, QIcon::Disabled)), QColor(90, 90, 90));
    }
    QApplication::setPalette(saved);
}
