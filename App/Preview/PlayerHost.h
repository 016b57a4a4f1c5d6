#pragma once

#include "StorageCore/Concurrency/TaskRunner.h"
#include "StorageCore/Domain/FileModel.h"
#include "StorageCore/Preview/PreviewLoader.h"

#include <QPointer>
#include <QWidget>

namespace tw {

class AppModel;
class MediaPlayback;
class MediaViewer;
class ContentUnavailableView;

/// Owns the player of one audio or video preview: starts it when first shown (playing at
/// once in a window, waiting for the user in the quick-look panel), resumes at the position
/// remembered for the file, and on stop remembers where playback stopped and ends the
/// stream's running reads. A file played to its end starts from the beginning next time.
///
/// The player is made only once the media back end is prepared (MediaBackEnd) and, for a
/// file in cloud storage, once the head of the file is held by its media source. It lives on
/// the media thread (MediaPlayback): making it, opening the stream and taking it down never
/// wait on the GUI thread. Until it is made the transport bar shows without a player; stopping
/// (closing the preview) cancels the head's read. Stopping takes the player down first and
/// ends the stream's reads once it is gone, so the player never reads from a closed stream;
/// the picture it showed into is kept until then.
///
/// A file the player cannot play (it reports an error or invalid media) shows the failure in
/// place of the picture and the transport bar: there is nothing left to play. An error before
/// the player showed anything (a decoder that failed to start, as on a starved machine) is
/// tried once more with a new player first.
class PlayerHost : public QWidget {
    Q_OBJECT
public:
    PlayerHost(AppModel& model, const FileItem& item, const PreviewContent& content, bool isAudio,
               bool compact, QWidget* parent = nullptr);
    ~PlayerHost() override;

    void start();
    void stop();

    /// The player, once made (none while the back end or the head is awaited).
    MediaPlayback* player() const { return player_; }
    MediaViewer* mediaViewer() const { return viewer_; }
    /// The failure shown once the player gave up on the file; null until then.
    ContentUnavailableView* failureView() const { return failure_; }
    bool isAudio() const { return isAudio_; }

protected:
    void showEvent(QShowEvent* event) override;

Q_SIGNALS:
    /// The player was made and given its source.
    void playerReady();

private:
    /// Makes the player once everything it needs is there.
    void openWhenReady();
    /// Queues playerFailed() for a failure that player reported, if it is still the one shown.
    void failedLater(MediaPlayback* player);
    /// A first failure before anything played: tries a new player; else shows the failure.
    void playerFailed();
    /// Ends playback and shows that the file cannot be played.
    void showFailure();
    /// Hands the player to its teardown; when it is the `last`, the stream's reads end once
    /// it is gone.
    void releasePlayer(bool last);

    QPointer<AppModel> model_;
    FileItem item_;
    PreviewContent content_;
    bool isAudio_;
    bool compact_;
    bool started_ = false;
    MediaPlayback* player_ = nullptr;
    MediaViewer* viewer_ = nullptr;
    ContentUnavailableView* failure_ = nullptr;
    bool played_ = false;
    bool retried_ = false;
    QUrl source_;
    bool backEndReady_ = false;
    bool headReady_ = false;
    bool stopped_ = false;
    TaskHandle headFetch_;
};

} // namespace tw
