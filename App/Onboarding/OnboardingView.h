#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tw {

class AppModel;
class ContentUnavailableView;

/// The first-run screen: a welcome, three promises, and a button per service to connect the
/// first account. While a Google sign-in waits for the browser the buttons give way to a
/// spinner with Cancel; the failure of the last attempt is shown below them. The primary button
/// has the focus, so Return (or Space) presses it; Return on the other button presses that one.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingView(AppModel& model, QWidget* parent = nullptr);

    /// "Telegram sign-in isn't available in this build." and the like.
    static QString notConfiguredText(const QString& serviceName);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply();
    /// The primary button ("Continue with Google") takes the focus unless a widget of this
    /// screen has it.
    void focusPrimary();
    /// Keeps the room of a message below the buttons, shown or not.
    void reserveMessageRoom();

    AppModel& model_;
    QPushButton* primary_ = nullptr;
    QPushButton* cancel_;
    QWidget* buttons_;
    QWidget* waiting_;
    QWidget* messages_;
    ContentUnavailableView* error_;
    QLabel* notConfigured_;
};

} // namespace tw
