// The media transport bar with real players and files GStreamer's encoders make: a click on
// the position bar plays from the place clicked, in a window and in the panel, and the handle
// stays there until the player is there; a drag seeks as it moves; the bar's own rule for a
// click holds under every style; and what a screen reader hears of the buttons as playback
// and sound change.

#include "App/DesignSystem/ButtonStyle.h"
#include "App/Preview/MediaPlayback.h"
#include "App/Preview/MediaPositionSlider.h"
#include "App/Preview/MediaViewer.h"
#include "App/Preview/PlayerHost.h"
#include "tests/App/Preview/MediaFixtures.h"
#include "tests/App/Preview/PreviewFixtures.h"
#include "tests/support/BusyCores.h"
#include "tests/support/GLibLog.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecordingBridge.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QtEndian>

#include <functional>
#include <memory>

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;
using Op = FakeStorageProvider::Op;


namespace {

/// The slider's handle where the style draws it now.
QRect transportHandle(const QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.upsideDown =
        slider->invertedAppearance() != (slider->layoutDirection() == Qt::RightToLeft);
    if (slider->isSliderDown())
        option.state |= QStyle::State_Sunken;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                           slider);
}

/// A point on the slider's groove, `fraction` of the way along it.
QPoint transportPoint(const QSlider* slider, double fraction) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderGroove, slider);
    return QPoint(groove.left() + int(fraction * groove.width()), groove.center().y());
}

class MediaTransportTest : public MediaFixture {
protected:
    MediaTransportTest() : MediaFixture(30ms) {}
    /// A file made by GStreamer's test sources and `encoder`, added to the back end.
    FileItem encoded(const QString& name, const QString& mime, const QStringList& source,
                     const QStringList& encoder) {
        return makeMedia(name, mime, source + QStringList{QStringLiteral("!")} + encoder);
    }
    /// About ten seconds of tone (431 buffers of 1,024 samples at 44.1 kHz).
    static QStringList tenSecondsOfTone() {
        return {QStringLiteral("audiotestsrc"),
                QStringLiteral("num-buffers=431"),
                QStringLiteral("!"),
                QStringLiteral("audio/x-raw,rate=44100"),
                QStringLiteral("!"),
                QStringLiteral("audioconvert")};
    }
    /// Streamed from the media source as it plays.
    FileItem wav() {
        return encoded(QStringLiteral("tone.wav"), QStringLiteral("audio/wav"), tenSecondsOfTone(),
                       {QStringLiteral("wavenc")});
    }
    /// Played from a downloaded copy.
    FileItem ogg() {
        return encoded(
            QStringLiteral("tone.ogg"), QStringLiteral("audio/ogg"), tenSecondsOfTone(),
            {QStringLiteral("vorbisenc"), QStringLiteral("!"), QStringLiteral("oggmux")});
    }
    /// A short Theora video in Matroska.
    FileItem video() {
        return encoded(
            QStringLiteral("clip.mkv"), QStringLiteral("video/x-matroska"),
            {QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=60")},
            {QStringLiteral("theoraenc"), QStringLiteral("!"), QStringLiteral("matroskamux")});
    }
    /// The host's player once it is made and has loaded the file; null when it failed.
    static MediaPlayback* loadedPlayer(PlayerHost& h) {
        if (!QTest::qWaitFor([&] { return h.player() || h.failureView(); }, 20000))
            return nullptr;
        const QPointer<MediaPlayback> player = h.player();
        const bool loaded = QTest::qWaitFor(
            [&] {
                return !player || player->error() ||
                       (player->duration() > 0 &&
                        (player->mediaStatus() == QMediaPlayer::LoadedMedia ||
                         player->mediaStatus() == QMediaPlayer::BufferedMedia));
            },
            20000);
        return loaded && player && !player->error() ? player.data() : nullptr;
    }
};

/// A FLAC file whose header (its STREAMINFO block, the first after the "fLaC" mark) tells
/// `fraction` of the samples it holds.
QByteArray withFLACLengthTold(QByteArray flac, double fraction) {
    // Sample rate (20 bits), channels (3), bits per sample (5), then the samples (36).
    constexpr qsizetype at = 4 + 4 + 10;
    constexpr quint64 samplesMask = (quint64(1) << 36) - 1;
    EXPECT_TRUE(flac.startsWith("fLaC") && flac.size() > at + 8);
    quint64 word = qFromBigEndian<quint64>(flac.constData() + at);
    const quint64 told = quint64(double(word & samplesMask) * fraction);
    word = (word & ~samplesMask) | told;
    qToBigEndian<quint64>(word, flac.data() + at);
    return flac;
}

/// Every position a player reports (reports it sent before a seek included), and every value
/// the position bar takes, from now on.
struct TransportLog {
    TransportLog(MediaPlayback* player, QSlider* slider) {
        QObject::connect(player, &MediaPlayback::positionChanged, &context, [this, player] {
            reports.append({player->position(), player->playbackState()});
        });
        QObject::connect(slider, &QSlider::valueChanged, &context,
                         [this](int value) { shown.append(value); });
    }
    /// Whether the player reported being near `target` and then, playing, a place past it.
    bool wentOnFrom(qint64 target, qint64 within) const {
        bool there = false;
        for (const auto& [at, state] : reports) {
            if (std::abs(at - target) <= within)
                there = true;
            else if (there && at > target + within / 2 && state == QMediaPlayer::PlayingState)
                return true;
        }
        return false;
    }
    /// The first place the player reported before `target` after it was near it (it went
    /// back), if any.
    std::optional<qint64> wentBackFrom(qint64 target, qint64 within) const {
        bool there = false;
        for (const auto& [at, state] : reports) {
            if (std::abs(at - target) <= within)
                there = true;
            else if (there && at < target - within)
                return at;
        }
        return std::nullopt;
    }
    /// Whether the player reported being near `target`.
    bool reached(qint64 target, qint64 within) const {
        return std::any_of(reports.begin(), reports.end(),
                           [&](const auto& r) { return std::abs(r.first - target) <= within; });
    }
    QObject context;
    QList<std::pair<qint64, QMediaPlayer::PlaybackState>> reports;
    QList<int> shown;
};

TEST_F(MediaTransportTest, AClickOnTheBarPlaysFromThePlaceClickedAndTheHandleStaysThere) {
    // Ten seconds of tone, streamed (WAV) and from a downloaded copy (Ogg Vorbis), clicked at
    // 80 % of the bar while playing in a window, while playing in the panel, and in the panel
    // before it first plays: the handle's centre goes under the pointer, the time shows the
    // place, the player reports it is there and plays on from it, and the handle never goes
    // back to where playback was, not even for a report the player sent before it went there.
    enum class Place { window, panel, panelBeforePlaying };
    struct Case {
        QString name;
        FileItem item;
        Place place;
    };
    const FileItem streamed = wav(), downloaded = ogg();
    const Case cases[] = {
        {QStringLiteral("WAV in a window"), streamed, Place::window},
        {QStringLiteral("Ogg in a window"), downloaded, Place::window},
        {QStringLiteral("WAV in the panel"), streamed, Place::panel},
        {QStringLiteral("Ogg in the panel"), downloaded, Place::panel},
        {QStringLiteral("Ogg in the panel before it plays"), downloaded, Place::panelBeforePlaying},
    };
    constexpr qint64 near = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        model->playbackPositions().remove(c.item.ref); // each case starts from the beginning
        auto h = host(c.item, true, c.place != Place::window);
        MediaPlayback* player = loadedPlayer(*h);
        ASSERT_NE(player, nullptr) << "the player failed";
        MediaViewer* viewer = h->mediaViewer();
        QSlider* bar = viewer->positionSlider();
        if (c.place == Place::panel)
            viewer->playButton()->click();
        if (c.place != Place::panelBeforePlaying) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return player->position() >= 500 &&
                           player->playbackState() == QMediaPlayer::PlayingState;
                },
                20000));
        }
        ASSERT_GT(bar->maximum(), 9000);
        const qint64 before = player->position();

        TransportLog log(player, bar);
        const QPoint point = transportPoint(bar, 0.8);
        QTest::mouseClick(bar, Qt::LeftButton, {}, point);
        const int target = bar->value();
        EXPECT_NEAR(target, 0.8 * bar->maximum(), 0.05 * bar->maximum());
        const QRect handle = transportHandle(bar);
        EXPECT_TRUE(handle.contains(point))
            << "handle at " << handle.x() << " clicked at " << point.x();
        EXPECT_LE(std::abs(handle.center().x() - point.x()), 1);
        EXPECT_TRUE(viewer->timeLabel()->text().startsWith(MediaViewer::timeText(target)))
            << viewer->timeLabel()->text().toStdString();
        // A report the player sent before it went there, arriving now: it says where it was.
        ASSERT_LT(player->position(), target - near);
        Q_EMIT player->positionChanged(player->position());
        EXPECT_EQ(bar->value(), target) << "pulled back to " << before;

        if (c.place == Place::panelBeforePlaying) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return std::any_of(log.reports.begin(), log.reports.end(),
                                       [&](auto r) { return std::abs(r.first - target) <= near; });
                },
                20000));
            EXPECT_EQ(player->playbackState(), QMediaPlayer::StoppedState);
            viewer->playButton()->click();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.wentOnFrom(target, near); }, 20000))
            << "clicked at " << target << ", was at " << before << ", reported "
            << log.reports.size() << " positions, the last "
            << (log.reports.isEmpty() ? -1 : log.reports.last().first);
        // Once there, it never reports an earlier place.
        const auto there = std::find_if(log.reports.begin(), log.reports.end(),
                                        [&](auto r) { return std::abs(r.first - target) <= near; });
        for (auto it = there; it != log.reports.end(); ++it)
            EXPECT_GE(it->first, target - near) << "went back to " << it->first;
        for (int value : log.shown)
            EXPECT_GE(value, target - near) << "the handle went back to " << value;
        EXPECT_GE(bar->value(), target);
        h.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return MediaPlayback::playersAlive() == 0; }, 20000));
    }
}

TEST_F(MediaTransportTest, DraggingTheHandleSeeksWhereItIsLeft) {
    // The handle pressed where it is, dragged to 40 % and then 65 %, and let go: the player
    // plays on from where it was let go, and the handle stays there meanwhile.
    constexpr qint64 near = 300;
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "panel" : "window");
        auto h = host(wav(), true, compact);
        MediaPlayback* player = loadedPlayer(*h);
        ASSERT_NE(player, nullptr) << "the player failed";
        MediaViewer* viewer = h->mediaViewer();
        QSlider* bar = viewer->positionSlider();
        if (compact)
            viewer->playButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return player->position() >= 300 &&
                       player->playbackState() == QMediaPlayer::PlayingState;
            },
            20000));
        TransportLog log(player, bar);
        const QPoint grip = transportHandle(bar).center();
        QTest::mousePress(bar, Qt::LeftButton, {}, grip);
        ASSERT_TRUE(bar->isSliderDown()) << "the press did not take the handle";
        QPoint at = grip;
        for (const double fraction : {0.4, 0.65}) {
            const QPoint to = transportPoint(bar, fraction);
            QTest::mouseMove(bar, to);
            at = to;
        }
        QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
        const int target = bar->value();
        EXPECT_NEAR(target, 0.65 * bar->maximum(), 0.06 * bar->maximum());
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.wentOnFrom(target, near); }, 20000))
            << "dragged to " << target << ", the last report "
            << (log.reports.isEmpty() ? -1 : log.reports.last().first);
        const int released = log.shown.indexOf(target);
        for (qsizetype i = released; i >= 0 && i < log.shown.size(); ++i)
            EXPECT_GE(log.shown.at(i), target - near) << "the handle went back";
        h.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return MediaPlayback::playersAlive() == 0; }, 20000));
    }
}

TEST_F(MediaTransportTest, AfterTheEndAClickOrADragPlaysOnFromThePlacePicked) {
    // A file of each format, on two busy cores, played to its end (from a place remembered
    // near it). At the end a click at 50 % goes there: the handle and the time show it, the
    // player reports it and waits there; Play goes on from there, never from the start. A click
    // at 25 % while it plays goes on from there as well. Played to the end once more (a click
    // at 95 %), a drag of the handle to 60 % and Play go on from there. The player never
    // reports an earlier place once it was at the one picked, and GLib hears nothing (no seek
    // GStreamer refuses).
    constexpr qint64 near = 300;
    BusyCores busy;
    GLibLog glib;
    ASSERT_TRUE(glib.isFollowing());
    QStringList heard;
    // Each format, and a FLAC whose header tells a shorter length than it plays (3.6 s): its
    // end is past the length the player knew.
    struct Row {
        QString name;
        FileItem item;
        bool isAudio;
    };
    QList<Row> rows;
    for (const EncodedFormat& f : formatsAtHand()) {
        rows.append({f.name, makeMedia(f.name, f.mime, f.pipeline), f.isAudio});
        if (f.name.endsWith(QStringLiteral(".flac"))) {
            const QString name = QStringLiteral("told-short.flac");
            rows.append(
                {name,
                 addFile(name, f.mime,
                         withFLACLengthTold(encodedMedia(media.filePath(name), f.pipeline), 0.8)),
                 true});
        }
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const FileItem& item = row.item;
        model->playbackPositions().insert(item.ref, 2.5);
        auto h = host(item, row.isAudio, false);
        MediaPlayback* player = loadedPlayer(*h);
        ASSERT_NE(player, nullptr) << "the player failed";
        MediaViewer* viewer = h->mediaViewer();
        QSlider* bar = viewer->positionSlider();
        const auto ended = [&] {
            return QTest::qWaitFor(
                [&] { return player->mediaStatus() == QMediaPlayer::EndOfMedia; }, 20000);
        };
        ASSERT_TRUE(ended()) << "never reached its end";
        ASSERT_GT(bar->maximum(), encodedFormatLength - 300);

        // Goes to `target` (the place the bar shows as picked): the player reports it there,
        // and, played, goes on from it and never back.
        const auto goesOnFrom = [&](TransportLog& log, int target, const char* what) {
            SCOPED_TRACE(what);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return log.wentOnFrom(target, near) || log.wentBackFrom(target, near); },
                20000));
            EXPECT_TRUE(log.wentOnFrom(target, near))
                << "picked " << target << ", the last report "
                << (log.reports.isEmpty() ? -1 : log.reports.last().first);
            EXPECT_EQ(log.wentBackFrom(target, near), std::nullopt) << "picked " << target;
        };
        // At the end, a click: there, waiting.
        {
            TransportLog log(player, bar);
            // The length known at the end (past what a short-told header claims) stays.
            const int length = bar->maximum();
            QTest::mouseClick(bar, Qt::LeftButton, {}, transportPoint(bar, 0.5));
            const int target = bar->value();
            EXPECT_NEAR(target, 0.5 * length, 0.05 * length);
            ASSERT_TRUE(QTest::qWaitFor([&] { return log.reached(target, near); }, 20000))
                << "never went to " << target;
            QCoreApplication::processEvents();
            EXPECT_EQ(player->duration(), length) << "the length went back to an earlier one";
            EXPECT_EQ(bar->maximum(), length);
            EXPECT_NEAR(bar->value(), target, near);
            EXPECT_TRUE(viewer->timeLabel()->text().startsWith(MediaViewer::timeText(target)))
                << viewer->timeLabel()->text().toStdString();
            EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
            EXPECT_EQ(viewer->playButton()->toolTip(), QStringLiteral("Play"));
            viewer->playButton()->click();
            goesOnFrom(log, target, "clicked at the end, then Play");
        }
        // While it plays, a click.
        {
            TransportLog log(player, bar);
            QTest::mouseClick(bar, Qt::LeftButton, {}, transportPoint(bar, 0.25));
            goesOnFrom(log, bar->value(), "clicked while playing");
        }
        // To the end again, then a drag of the handle from there, and Play.
        QTest::mouseClick(bar, Qt::LeftButton, {}, transportPoint(bar, 0.95));
        ASSERT_TRUE(ended()) << "never reached its end again";
        {
            TransportLog log(player, bar);
            const QPoint grip = transportHandle(bar).center();
            QTest::mousePress(bar, Qt::LeftButton, {}, grip);
            ASSERT_TRUE(bar->isSliderDown()) << "the press did not take the handle";
            QPoint at = grip;
            for (const double fraction : {0.8, 0.6}) {
                at = transportPoint(bar, fraction);
                QTest::mouseMove(bar, at);
            }
            QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
            const int target = bar->value();
            EXPECT_NEAR(target, 0.6 * bar->maximum(), 0.06 * bar->maximum());
            ASSERT_TRUE(QTest::qWaitFor([&] { return log.reached(target, near); }, 20000))
                << "never went to " << target;
            EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
            viewer->playButton()->click();
            goesOnFrom(log, target, "dragged at the end, then Play");
        }
        h.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return MediaPlayback::playersAlive() == 0; }, 20000));
        for (const QString& line : glib.lines().mid(heard.size()))
            heard.append(row.name + QStringLiteral(": ") + line);
    }
    EXPECT_EQ(heard, QStringList());
}

TEST(MediaTransportHold, APlacePickedShowsUntilThePlayerIsThereOrWillNotGetThere) {
    // Ten seconds playing at 1 s. A place picked shows (handle and time) through the reports
    // the player sent before it went there; once it reports the place, the bar follows it
    // again. A player that does not go there (it refused the seek, or it ended) is followed
    // again soon: after a few reports, or at its end.
    ScriptedMediaPlayback player; // refuses every seek
    MediaViewer viewer(&player, true, false);
    MediaPositionSlider* bar = viewer.positionSlider();
    player.reportDuration(10'000);
    player.reportMediaStatus(QMediaPlayer::BufferedMedia);
    player.reportPlaybackState(QMediaPlayer::PlayingState);
    player.reportPosition(1'000);
    const auto shows = [&](int at) {
        return bar->value() == at &&
               viewer.timeLabel()->text() == MediaViewer::timeText(at) + QStringLiteral(" / 0:10");
    };

    // Reached: the place shows through what was on its way, then the bar follows from there.
    Q_EMIT bar->picked(6'000);
    EXPECT_TRUE(shows(6'000));
    player.reportPosition(1'100);
    player.reportPosition(1'200);
    EXPECT_TRUE(shows(6'000)) << bar->value();
    player.reportPosition(6'000);
    player.reportPosition(6'100);
    EXPECT_TRUE(shows(6'100)) << bar->value();
    player.reportPosition(5'000); // the player's own word, once it was there
    EXPECT_TRUE(shows(5'000)) << bar->value();

    // Refused: the player plays on where it was; within a second of its reports the bar
    // shows that again.
    Q_EMIT bar->picked(9'000);
    player.reportPosition(5'100);
    EXPECT_TRUE(shows(9'000));
    for (int report = 2; report <= 10 && bar->value() == 9'000; ++report)
        player.reportPosition(5'000 + 100 * report);
    EXPECT_TRUE(shows(int(player.position()))) << bar->value();

    // Ended before it got there: the end shows.
    Q_EMIT bar->picked(2'000);
    EXPECT_TRUE(shows(2'000));
    player.reportPosition(10'000);
    player.reportMediaStatus(QMediaPlayer::EndOfMedia);
    EXPECT_TRUE(shows(10'000)) << bar->value();
}

TEST(MediaPositionSliderTest, AClickTakesTheHandleUnderThePointerInEveryStyle) {
    // The desktop's styles step a page towards a click beside the handle (Fusion, Windows;
    // the application's own over them): the bar goes to the place clicked in each, tells it
    // once, and a drag goes on from there; a press on the handle tells nothing until it moves.
    QStringList styles = QStyleFactory::keys();
    ASSERT_FALSE(styles.isEmpty());
    styles.append(QStringLiteral("application"));
    for (const QString& key : styles) {
        SCOPED_TRACE(key.toStdString());
        std::unique_ptr<QStyle> style(
            key == QStringLiteral("application")
                ? new ButtonStyle(QStyleFactory::create(QStringLiteral("Fusion")))
                : QStyleFactory::create(key));
        ASSERT_NE(style, nullptr);
        MediaPositionSlider bar;
        bar.setStyle(style.get());
        bar.setRange(0, 10'000);
        bar.resize(420, bar.sizeHint().height());
        bar.show();
        QSignalSpy picked(&bar, &MediaPositionSlider::picked);
        // Clicks along the bar, each dragged on by `drag` pixels; at its ends the handle stops
        // at the end, still under the pointer.
        struct Click {
            double fraction;
            int drag;
            int endsAt; // -1 none
        };
        const Click clicks[] = {
            {0.8, -40, -1}, {0.25, 40, -1}, {0.5, 0, -1}, {0.0, 0, 0}, {0.999, 0, 10'000}};
        for (const auto button : {Qt::LeftButton, Qt::MiddleButton}) {
            for (const Click& click : clicks) {
                SCOPED_TRACE(click.fraction);
                picked.clear();
                const QPoint point = transportPoint(&bar, click.fraction);
                QTest::mousePress(&bar, button, {}, point);
                EXPECT_TRUE(bar.isSliderDown());
                const QRect handle = transportHandle(&bar);
                EXPECT_TRUE(handle.contains(point))
                    << "handle at " << handle.x() << ", clicked at " << point.x();
                if (click.endsAt >= 0)
                    EXPECT_EQ(bar.value(), click.endsAt);
                else
                    EXPECT_LE(std::abs(handle.center().x() - point.x()), 1)
                        << "handle at " << handle.x() << ", clicked at " << point.x();
                ASSERT_EQ(picked.size(), 1);
                EXPECT_EQ(picked.at(0).at(0).toInt(), bar.value());
                const QPoint to = point + QPoint(click.drag, 0);
                if (click.drag != 0) {
                    QTest::mouseMove(&bar, to);
                    EXPECT_EQ(transportHandle(&bar).x(), handle.x() + click.drag);
                    EXPECT_EQ(picked.size(), 2);
                }
                QTest::mouseRelease(&bar, button, {}, to);
                EXPECT_FALSE(bar.isSliderDown());
                EXPECT_EQ(picked.last().at(0).toInt(), bar.value());
            }
        }
        // A press on the handle itself picks nothing until the handle moves.
        picked.clear();
        const QPoint grip = transportHandle(&bar).center();
        const int value = bar.value();
        QTest::mousePress(&bar, Qt::LeftButton, {}, grip);
        EXPECT_TRUE(picked.isEmpty());
        EXPECT_EQ(bar.value(), value);
        QTest::mouseMove(&bar, grip - QPoint(30, 0));
        EXPECT_EQ(picked.size(), 1);
        EXPECT_LT(bar.value(), value);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, grip - QPoint(30, 0));
        bar.setStyle(nullptr);
    }
}

TEST(MediaPositionSliderTest, AScreenReaderHearsThePlaceAsATimeInWords) {
    // Whole seconds, the parts that are not zero, one or many.
    const std::pair<qint64, QString> times[] = {
        {0, QStringLiteral("0 seconds")},
        {999, QStringLiteral("0 seconds")},
        {1'000, QStringLiteral("1 second")},
        {59'000, QStringLiteral("59 seconds")},
        {60'000, QStringLiteral("1 minute")},
        {65'400, QStringLiteral("1 minute 5 seconds")},
        {180'000, QStringLiteral("3 minutes")},
        {3'600'000, QStringLiteral("1 hour")},
        {3'661'000, QStringLiteral("1 hour 1 minute 1 second")},
        {7'322'000, QStringLiteral("2 hours 2 minutes 2 seconds")},
    };
    for (const auto& [ms, words] : times)
        EXPECT_EQ(MediaPositionSlider::spokenTime(ms), words) << ms;

    // The bar's value as a screen reader reads it, and sets it: a place picked, in seconds.
    MediaPositionSlider bar;
    QSignalSpy picked(&bar, &MediaPositionSlider::picked);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Slider);
    bar.setRange(0, 0); // as the player shows it before it knows the length
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("0 seconds")) << "no length known";
    bar.setRange(0, 180'000);
    bar.setValue(65'000);
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("1 minute 5 seconds of 3 minutes"));
    QAccessibleValueInterface* value = face->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), 65);
    EXPECT_EQ(value->maximumValue().toInt(), 180);
    value->setCurrentValue(30);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.at(0).at(0).toInt(), 30'000);
    EXPECT_EQ(bar.value(), 30'000);
}

/// What a screen reader holds of each control it met: the name and description it read then,
/// changed only by the events that tell it they changed. Events are recorded per control.
class ScreenReaderView {
public:
    ScreenReaderView() {
        RecordingBridge::listen([this](QAccessibleEvent* event) { hear(event); });
    }
    ~ScreenReaderView() { RecordingBridge::listen({}); }
    /// Reads the control's name and description now, and follows their changes from here on.
    void meet(QWidget* control) {
        held.insert(control, {control, text(control, QAccessible::Name),
                              text(control, QAccessible::Description)});
    }
    /// The controls (still there) whose name or description the reader holds is not theirs now.
    QStringList stale() const {
        QStringList out;
        for (const Held& h : held) {
            if (!h.control)
                continue;
            const QString name = text(h.control, QAccessible::Name);
            const QString description = text(h.control, QAccessible::Description);
            if (name != h.name || description != h.description)
                out.append(
                    QStringLiteral("%1 heard as \"%2\" / \"%3\", is \"%4\" / \"%5\"")
                        .arg(h.control->objectName(), h.name, h.description, name, description));
        }
        return out;
    }
    int count(QWidget* control, QAccessible::Event type) const {
        return int(std::count(events.begin(), events.end(),
                              std::pair{static_cast<QObject*>(control), type}));
    }
    /// What the reader says of the control as it meets it now.
    static QString text(QWidget* control, QAccessible::Text kind) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        return face ? face->text(kind) : QString();
    }

private:
    void hear(QAccessibleEvent* event) {
        QObject* object = event->object();
        events.append({object, event->type()});
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget || !held.contains(widget))
            return;
        if (event->type() == QAccessible::NameChanged)
            held[widget].name = text(widget, QAccessible::Name);
        else if (event->type() == QAccessible::DescriptionChanged)
            held[widget].description = text(widget, QAccessible::Description);
    }
    struct Held {
        QPointer<QWidget> control;
        QString name;
        QString description;
    };
    QHash<QWidget*, Held> held;
    QList<std::pair<QObject*, QAccessible::Event>> events;
};

TEST_F(MediaTransportTest, ButtonsSayWhatTheyDoAndEachChangeIsHeardOnce) {
    // A video in the panel: its large button and the bar's Play have names of their own; then
    // it plays, pauses, mutes and unmutes. Each button is named by what it does now, its
    // description never says the opposite, each change is told by one event, and what a
    // screen reader read of a button before a change is, after the events, what it says now.
    auto h = host(video(), false, true);
    MediaPlayback* player = loadedPlayer(*h);
    ASSERT_NE(player, nullptr) << "the player failed";
    MediaViewer* viewer = h->mediaViewer();
    QToolButton* play = viewer->playButton();
    auto* mute = viewer->findChild<QToolButton*>(QStringLiteral("mediaMute"));
    QPointer<QToolButton> start = viewer->startButton();
    ASSERT_TRUE(play && mute && start);

    // The buttons the panel shows, as a screen reader lists them.
    QStringList names;
    for (QToolButton* button : viewer->findChildren<QToolButton*>())
        if (button->isVisibleTo(viewer))
            names.append(ScreenReaderView::text(button, QAccessible::Name));
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Mute"), QStringLiteral("Play"),
                                  QStringLiteral("Play Video")}));
    ScreenReaderView reader;
    reader.meet(play);
    reader.meet(mute);
    reader.meet(start);
    struct Step {
        QString what;
        QToolButton* click;
        std::function<bool()> done;
        QString playName;
        QString muteName;
        int playNameEvents;
        int muteNameEvents;
    };
    const Step steps[] = {
        {QStringLiteral("started from the cover"), start,
         [&] {
             return player->playbackState() == QMediaPlayer::PlayingState &&
                    player->mediaStatus() == QMediaPlayer::BufferedMedia && player->position() > 0;
         },
         QStringLiteral("Pause"), QStringLiteral("Mute"), 1, 0},
        {QStringLiteral("muted"), mute, [&] { return player->isMuted(); }, QStringLiteral("Pause"),
         QStringLiteral("Unmute"), 1, 1},
        {QStringLiteral("paused"), play,
         [&] { return player->playbackState() == QMediaPlayer::PausedState; },
         QStringLiteral("Play"), QStringLiteral("Unmute"), 2, 1},
        {QStringLiteral("unmuted"), mute, [&] { return !player->isMuted(); },
         QStringLiteral("Play"), QStringLiteral("Mute"), 2, 2},
        {QStringLiteral("played again"), play,
         [&] {
             return player->playbackState() == QMediaPlayer::PlayingState && player->position() > 0;
         },
         QStringLiteral("Pause"), QStringLiteral("Mute"), 3, 2},
    };
    const QHash<QString, QString> opposite{{QStringLiteral("Play"), QStringLiteral("Pause")},
                                           {QStringLiteral("Pause"), QStringLiteral("Play")},
                                           {QStringLiteral("Mute"), QStringLiteral("Unmute")},
                                           {QStringLiteral("Unmute"), QStringLiteral("Mute")}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what.toStdString());
        step.click->click();
        ASSERT_TRUE(QTest::qWaitFor(step.done, 20000));
        // Whatever else the player reports after it (its status, positions) changes nothing.
        QSignalSpy positions(player, &MediaPlayback::positionChanged);
        if (player->playbackState() == QMediaPlayer::PlayingState)
            ASSERT_TRUE(QTest::qWaitFor([&] { return positions.size() >= 3; }, 20000));
        else
            QCoreApplication::processEvents();
        EXPECT_EQ(ScreenReaderView::text(play, QAccessible::Name), step.playName);
        EXPECT_EQ(ScreenReaderView::text(mute, QAccessible::Name), step.muteName);
        EXPECT_EQ(play->toolTip(), step.playName);
        EXPECT_EQ(mute->toolTip(), step.muteName);
        for (QToolButton* button : {play, mute}) {
            const QString name = ScreenReaderView::text(button, QAccessible::Name);
            const QString description = ScreenReaderView::text(button, QAccessible::Description);
            EXPECT_FALSE(description.startsWith(opposite.value(name)))
                << name.toStdString() << " described as " << description.toStdString();
        }
        EXPECT_EQ(reader.count(play, QAccessible::NameChanged), step.playNameEvents);
        EXPECT_EQ(reader.count(mute, QAccessible::NameChanged), step.muteNameEvents);
        EXPECT_EQ(reader.stale(), QStringList());
    }
    EXPECT_TRUE(start.isNull() || !start->isVisibleTo(viewer)) << "the cover went";
    h.reset();
}

TEST_F(MediaTransportTest, AWindowThatPlaysAtOnceTellsPauseOnce) {
    // In a window the file plays by itself: Play becomes Pause once, whatever the player
    // reports on its way (loading, buffering, playing, positions).
    auto h = host(wav(), true, false);
    QToolButton* play = h->mediaViewer()->playButton();
    ScreenReaderView reader;
    reader.meet(play);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->player() != nullptr; }, 20000));
    MediaPlayback* player = h->player();
    QSignalSpy positions(player, &MediaPlayback::positionChanged);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return player->playbackState() == QMediaPlayer::PlayingState && positions.size() >= 5;
        },
        20000));
    EXPECT_EQ(ScreenReaderView::text(play, QAccessible::Name), QStringLiteral("Pause"));
    EXPECT_EQ(reader.count(play, QAccessible::NameChanged), 1);
    EXPECT_EQ(reader.count(play, QAccessible::DescriptionChanged), 0);
    EXPECT_EQ(reader.stale(), QStringList());
    h.reset();
}

} // namespace

