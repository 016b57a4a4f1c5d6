#pragma once

#include <QString>

namespace tw {

/// A folder of our own in the system's temporary directory, made with mode 0700 under a
/// unique name ("<prefix>-XXXXXX"), so no other user can pre-create, read or redirect it.
/// It lives until the process exits and is removed then (by removePrivateTemporaryFolders()
/// where the process leaves with _exit()). Throws StoreError when it cannot be made. Used by
/// the start-up fallback of the document store.
QString makePrivateTemporaryFolder(const QString& prefix);

/// Removes the folders makePrivateTemporaryFolder() made, with what is in them: for a process
/// that leaves with _exit(), which runs no static destructor.
void removePrivateTemporaryFolders();

/// Makes the folder at path (and its parents) when missing. Empty when it is a folder this
/// process can write; otherwise why not, in words for the user, naming the part of the path
/// that is in the way ("“/home/ann/.cache” is not a folder").
QString prepareWritableFolder(const QString& path);

} // namespace tw
