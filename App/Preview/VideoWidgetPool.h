#pragma once

class QVideoWidget;
class QWidget;

namespace tw {

/// The video widgets of the media previews, made once and used again. Qt Multimedia 6.4's
/// video window, where it draws without a GPU (the offscreen platform, an X server without
/// OpenGL), never frees the backing store it draws into, a picture the size of the video's area
/// (about 1 MiB for a preview window's, 30 MiB for a full-screen one on a 4K screen): each
/// QVideoWidget destroyed after it was shown left that behind. A preview takes a widget here
/// and gives it back once nothing shows into it any more (its player is gone); the pool keeps
/// every such widget given back (hidden, without a parent, its last frame cleared) for the
/// next preview, so a session holds as many as it ever showed at once. A widget that drew
/// through a graphics context (OpenGL) is destroyed instead, which frees what it drew with:
/// shown again in another window it would draw nothing (see giveBack()). GUI thread only.
class VideoWidgetPool {
public:
    /// A kept widget, or a new one, as a hidden child of `parent` (its layout shows it).
    static QVideoWidget* take(QWidget* parent);
    /// Keeps `widget` (null: nothing) for a later take(), once no player shows into it; one
    /// that drew through a graphics context is destroyed.
    static void giveBack(QVideoWidget* widget);
    /// The widgets kept now, none of them in use.
    static int spareCount();
};

} // namespace tw
