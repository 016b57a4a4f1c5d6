#pragma once

namespace tw {

/// Reads HEIF pictures (HEIC, the photos phones store) and AVIF through Debian's libheif,
/// opened on first use (its decoders are large libraries the window does not need to start).
/// It is a QImageIOHandler that this code registers with Qt's image readers as a built-in
/// plugin (formats "heic", "heif", "avif"), so QImageReader reads these files like any other
/// and QImageReader::supportedMimeTypes() (hence the preview kinds) lists them; the decode
/// tasks scale and clip what it reads as for any reader that cannot do so itself. The primary
/// picture is read, turned, mirrored and cropped as the file says (HEIF's own transformations,
/// which stand in for an EXIF orientation).
class HeifImageReader {
public:
    /// True when libheif could be opened and decodes HEVC (HEIC) or AV1 (AVIF) pictures.
    static bool available();
    /// Keeps the registration linked into every program that decodes images; does nothing.
    static void keepLinked();
};

} // namespace tw
