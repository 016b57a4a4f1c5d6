#pragma once

#include <QObject>

#include <functional>

class QThread;

namespace tw {

/// Qt's media back end made ready once per process, off the GUI thread: GStreamer is started
/// (its plug-in registry read) and the plug-ins a player, its audio output and its device
/// monitor build their pipelines from are loaded on a worker, so that the first player finds
/// them loaded. Qt's media integration (with its device monitor) is made on the GUI thread;
/// players and their outputs live on the media thread (thread(), see MediaPlayback), where a
/// first player is made and dropped ahead.
///
/// prepare() starts this; the application calls it once its window is up and idle.
/// whenReady() defers the creation of a player until it is done (and starts it when nobody
/// did). Where GStreamer cannot be loaded, preparing ends at once and Qt reports the problem
/// when the player is made, as before.
class MediaBackEnd {
public:
    /// How long after the window shows the application starts preparing.
    static constexpr int startDelayMs = 1000;
    /// Starts preparing on a worker unless it is under way or done (GUI thread only).
    static void prepare();
    /// Runs `onReady` on the GUI thread once the back end is prepared: in a later turn of the
    /// event loop, also when it is prepared already; never once `receiver` is gone.
    static void whenReady(QObject* receiver, std::function<void()> onReady);
    static bool isReady();
    /// The thread the media players live on (started on first use, GUI thread only): their
    /// pipelines are built, started and taken down there, never on the GUI thread.
    static QThread* thread();

    /// The GStreamer plug-ins loaded ahead.
    static const QStringList& plugins();
};

} // namespace tw
