#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tw {

/// What a preview window shows of a PDF locked with a password, as the desktop's document
/// viewers do: a lock, what it is, a password field and "Unlock" (Return in the field too).
/// The viewer checks each password by opening the file with it, off the GUI thread, and
/// reports back: while it checks, the field keeps the keyboard but takes no typing; a wrong
/// password is said and the field, emptied, asks again. The field's accessible description
/// carries what the view says, so that a screen reader hears each step where the keyboard is.
///
/// The password is taken out of the field when it is submitted (the field is emptied) and
/// handed over once; the view keeps no copy.
class PDFPasswordView : public QWidget {
    Q_OBJECT
public:
    explicit PDFPasswordView(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QPushButton* unlockButton() const { return unlock_; }
    /// The line under the title: what to do, or why the last password did not open the file.
    QString message() const;

    /// The typed password, taken out of the field (which is emptied); empty when none is typed.
    QString takePassword();
    /// While a password is checked: the field keeps the keyboard but takes no typing, and
    /// Unlock is off.
    void setChecking(bool checking);
    bool isChecking() const { return checking_; }
    /// The last password did not open the file: says so and asks again, the keyboard in the
    /// emptied field.
    void rejectPassword();

Q_SIGNALS:
    /// Unlock was pressed (or Return in the field) with a password typed: the receiver takes
    /// it with takePassword().
    void unlockRequested();

private:
    /// `refused`: said as a failure is (a password that did not open the file).
    void setMessage(const QString& text, bool refused = false);
    void updateUnlock();

    QLabel* title_;
    QLabel* message_;
    QLineEdit* field_;
    QPushButton* unlock_;
    bool checking_ = false;
};

} // namespace tw
