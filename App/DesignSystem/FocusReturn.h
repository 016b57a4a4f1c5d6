#pragma once

class QDialog;

namespace tw {

/// Gives the keyboard back when a dialog goes (accepted, cancelled, or taken down by the
/// model): the window it was opened over is active again, and the control that had the focus
/// there has it again, heard once, so Tab moves on from where the user was. Where the window
/// moved its focus meanwhile (to the folder just opened behind a sheet), that control has it.
///
/// Qt leaves this to the window manager, which gives the activation back only some time after
/// the dialog went, or never (the offscreen platform); meanwhile Qt may keep the application's
/// focus in the hidden dialog (a file dialog whose name completer was open), where keys go
/// nowhere and the dialog's deletion announces that field once more. A dialog that did not
/// hold the activation as it went (the user is in another application) takes none with it:
/// only the window's own focus is put right.
namespace FocusReturn {

/// Follows the dialog from now on, each time it is shown and hidden.
void install(QDialog& dialog);

} // namespace FocusReturn

} // namespace tw
