// What a screen reader is told of the uploads toolbar button while a file uploads: its
// description carries the progress, and each new percentage (in steps of 5) is told once,
// however many frames the ring's animation paints meanwhile. The upload is driven byte by byte
// through the real model and upload manager.
#include "App/DesignSystem/Announcement.h"
#include "App/Uploads/UploadsToolbarButton.h"
#include "StorageCore/Transfers/UploadManager.h"
#include "tests/App/Uploads/UploadListFixture.h"
#include "tests/support/ControlledUploadProvider.h"
#include "tests/support/QtPrinters.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTimer>

using namespace tw;
using namespace tw::test;

namespace {

class UploadsButtonAccessibilityTest : public UploadListFixture {
protected:
    void SetUp() override {
        UploadListFixture::SetUp();
        drive = uploads;
        build();
        Announcement::setObserver([this](QObject* object, QAccessible::Event type) {
            if (object == button && type == QAccessible::DescriptionChanged)
                told.append(
                    QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description));
        });
    }
    void TearDown() override {
        Announcement::setObserver({});
        UploadListFixture::TearDown();
    }
    /// Waits until the ring's animation has painted `frames` more frames.
    void waitFrames(QTimer* animation, int frames) {
        QSignalSpy ticks(animation, &QTimer::timeout);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() >= frames; }, 5000));
    }

    std::shared_ptr<ControlledUploadProvider> uploads =
        std::make_shared<ControlledUploadProvider>();
    UploadsToolbarButton* button = nullptr;
    QStringList told;
};

TEST_F(UploadsButtonAccessibilityTest, EachPercentageIsToldOnceWhileTheRingTurns) {
    UploadsToolbarButton shown(*model);
    button = &shown;
    shown.show();
    model->upload({file(QStringLiteral("a.bin"), 100)}, model->destination(work.id, std::nullopt));
    auto call = uploads->waitForCall(QStringLiteral("a.bin"));
    ASSERT_TRUE(call);
    ASSERT_EQ(shown.face(), UploadsToolbarButton::Face::progress);
    auto* animation = shown.findChild<QTimer*>();
    ASSERT_NE(animation, nullptr);
    ASSERT_TRUE(animation->isActive());

    call->progress(65);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->uploads()->overallProgress() >= 0.65; }, 5000));
    waitFrames(animation, 10);
    EXPECT_EQ(told, (QStringList{QStringLiteral("Upload progress 0%"),
                                 QStringLiteral("Upload progress 65%")}));
    EXPECT_EQ(shown.accessibleDescription(), QStringLiteral("Upload progress 65%"));

    // Within a step nothing new is told; the next step is told once; all sent is 100%.
    struct Step {
        qint64 bytes;
        QStringList toldSince;
    };
    const Step steps[] = {
        {66, {}},
        {69, {}},
        {70, {QStringLiteral("Upload progress 70%")}},
        {74, {}},
        {99, {QStringLiteral("Upload progress 95%")}},
        {100, {QStringLiteral("Upload progress 100%")}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.bytes);
        told.clear();
        call->progress(step.bytes);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model->uploads()->jobs().first().bytesSent == step.bytes; }, 5000));
        waitFrames(animation, 3);
        EXPECT_EQ(told, step.toldSince);
    }

    // Done: the ring goes, and the description says again what the button does (its tool
    // tip, as Qt describes a widget without a description of its own), told once.
    told.clear();
    call->succeed();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown.face() == UploadsToolbarButton::Face::idle; }, 5000));
    EXPECT_EQ(told, QStringList{QStringLiteral("Show uploads")});
    EXPECT_FALSE(animation->isActive());
}

} // namespace
