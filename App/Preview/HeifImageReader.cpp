// A plugin linked into the program (QT_STATICPLUGIN), registered with Q_IMPORT_PLUGIN below.
#define QT_STATICPLUGIN

#include "App/Preview/HeifImageReader.h"

#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>
#include <QtPlugin>

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <optional>

#include <dlfcn.h>

namespace tw {

namespace {

// Warnings from loading libheif and from failed decodes are logged under this category, so they
// can be filtered apart from other preview output.
Q_LOGGING_CATEGORY(lcHeif, "tw.preview.heif")

#define TW_HEIF_FUNCTIONS(X)                                                                       \
    X(heif_init)                                                                                   \
    X(heif_check_filetype)                                                                         \
    X(heif_have_decoder_for_format)                                                                \
    X(heif_context_alloc)                                                                          \
    X(heif_context_free)                                                                           \
    X(heif_context_read_from_memory_without_copy)                                                  \
    X(heif_context_get_primary_image_handle)                                                       \
    X(heif_image_handle_get_width)                                                                 \
    X(heif_image_handle_get_height)                                                                \
    X(heif_image_handle_has_alpha_channel)                                                         \
    X(heif_image_handle_release)                                                                   \
    X(heif_decode_image)                                                                           \
    X(heif_image_get_width)                                                                        \
    X(heif_image_get_height)                                                                       \
    X(heif_image_get_plane_readonly)                                                               \
    X(heif_image_release)

struct Heif {
// Each name in the list becomes a function-pointer member typed from libheif's own declaration and
// starting as null, so the header supplies only types and the program needs no link-time
// dependency on libheif.
#define TW_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
    TW_HEIF_FUNCTIONS(TW_HEIF_MEMBER)
#undef TW_HEIF_MEMBER
};

/// libheif, opened once (never closed); null when it cannot be.
const Heif* heif() {
    // The lambda runs once, on the first call, and C++ makes that initialization thread-safe, so
    // concurrent decode tasks share one load; a failed load is kept as nullopt and never retried.
    static const std::optional<Heif> loaded = []() -> std::optional<Heif> {
        // RTLD_NOW resolves every symbol at open, so a broken library fails here rather than at a
        // later call; RTLD_LOCAL keeps its symbols out of the global namespace.
        void* handle = ::dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            qCWarning(lcHeif) << "no libheif:" << ::dlerror();
            return std::nullopt;
        }
        Heif table;
#define TW_HEIF_RESOLVE(name)                                                                      \
    table.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                      \
    if (!table.name) {                                                                             \
        qCWarning(lcHeif) << "libheif has no " #name;                                              \
        return std::nullopt;                                                                       \
    }
        // Expands to one dlsym per listed function; the first missing symbol returns nullopt, so a
        // table is only kept with every pointer set, which is why callers use any member without a
        // null check.
        TW_HEIF_FUNCTIONS(TW_HEIF_RESOLVE)
#undef TW_HEIF_RESOLVE
        // Loads the decoders libheif keeps as plug-ins, where it has any.
        const heif_error error = table.heif_init(nullptr);
        if (error.code != heif_error_Ok) {
            qCWarning(lcHeif) << "libheif does not start:" << error.message;
            return std::nullopt;
        }
        return table;
    }();
    // Points into the function-local static, so the pointer stays valid for the rest of the
    // process.
    return loaded ? &*loaded : nullptr;
}

using HeifContext = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using HeifHandle = std::unique_ptr<const heif_image_handle, void (*)(const heif_image_handle*)>;
using HeifImage = std::unique_ptr<const heif_image, void (*)(const heif_image*)>;

/// A file libheif can read, told by its first bytes (the "ftyp" box and its brand).
bool isHeif(QIODevice* device) {
    const Heif* lib = heif();
    if (!device || !lib)
        return false;
    // peek leaves the device position unchanged, so the reader that follows still starts at byte
    // 0; a file shorter than 12 bytes is rejected before libheif sees it.
    const QByteArray head = device->peek(12);
    return head.size() == 12 &&
           lib->heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), 12) ==
               heif_filetype_yes_supported;
}

// canRead only sniffs the header; option() and read() both go through parse(), which reads the
// whole device once and caches the result.
class HeifHandler : public QImageIOHandler {
public:
    bool canRead() const override {
        if (!isHeif(device()))
            return false;
        // Records the format, so the reader reports "heif" even when this handler was chosen by
        // content alone.
        setFormat("heif");
        return true;
    }

    QVariant option(ImageOption option) const override {
        // parse() fills caches, so the const query casts away const to reach it; only Size is
        // answered, and an empty QVariant is returned when parsing fails.
        if (option != Size || !const_cast<HeifHandler*>(this)->parse())
            return {};
        return size_;
    }

    bool supportsOption(ImageOption option) const override { return option == Size; }

    bool read(QImage* image) override {
        // A second call fails, so the reader sees exactly one picture, the primary one.
        if (read_ || !parse())
            return false;
        read_ = true;
        const Heif& lib = *heif();
        // Alpha picks 4 bytes per pixel (RGBA) over 3 (RGB); the QImage format and lineBytes below
        // must agree with this choice.
        const bool alpha = lib.heif_image_handle_has_alpha_channel(handle_.get()) != 0;
        heif_image* decoded = nullptr;
        // The default options apply the file's turn, mirror and crop.
        const heif_error error = lib.heif_decode_image(
            handle_.get(), &decoded, heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
        // Wrapped before the error check, so the decoded picture is released on every path.
        const HeifImage picture(decoded, lib.heif_image_release);
        if (error.code != heif_error_Ok || !picture) {
            qCWarning(lcHeif) << "cannot decode:" << error.message;
            return false;
        }
        // Takes the decoded plane's own size rather than size_, since the copy below must match
        // the buffer actually returned.
        const int width = lib.heif_image_get_width(picture.get(), heif_channel_interleaved);
        const int height = lib.heif_image_get_height(picture.get(), heif_channel_interleaved);
        int stride = 0;
        const uint8_t* pixels =
            lib.heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
        if (!pixels || width <= 0 || height <= 0)
            return false;
        QImage result;
        // Within the allocation limit that every reader keeps to.
        if (!QImageIOHandler::allocateImage(QSize(width, height),
                                            alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888,
                                            &result))
            return false;
        // Copied row by row because libheif's stride and QImage's bytesPerLine can each include
        // padding: for width 1000 with alpha, 4000 bytes are taken from each row that starts
        // stride bytes after the previous one.
        const size_t lineBytes = size_t(width) * (alpha ? 4 : 3);
        for (int y = 0; y < height; ++y)
            std::memcpy(result.scanLine(y), pixels + qsizetype(y) * stride, lineBytes);
        *image = std::move(result);
        return true;
    }

private:
    /// Reads the file's boxes once (the whole file: HEIF keeps its index anywhere).
    bool parse() {
        // parsed_ is set before any work, so a failed parse is not repeated; later calls report
        // success by whether handle_ was set.
        if (parsed_)
            return handle_ != nullptr;
        parsed_ = true;
        const Heif* lib = heif();
        if (!lib || !device())
            return false;
        // The bytes stay in this member because libheif reads them in place ("without_copy") for
        // as long as context_ lives.
        bytes_ = device()->readAll();
        heif_context* context = lib->heif_context_alloc();
        // Owned before the read, so the context is freed if reading fails.
        context_ = HeifContext(context, lib->heif_context_free);
        if (!context_ || lib->heif_context_read_from_memory_without_copy(
                                context_.get(), bytes_.constData(), size_t(bytes_.size()), nullptr)
                                 .code != heif_error_Ok)
            return false;
        heif_image_handle* handle = nullptr;
        if (lib->heif_context_get_primary_image_handle(context_.get(), &handle).code !=
            heif_error_Ok)
            return false;
        handle_ = HeifHandle(handle, lib->heif_image_handle_release);
        // As shown: after the file's own turn and crop.
        size_ = QSize(lib->heif_image_handle_get_width(handle),
                      lib->heif_image_handle_get_height(handle));
        return true;
    }

    // Members are destroyed in reverse order, so handle_ is released before context_, and context_
    // before the bytes it reads from.
    QByteArray bytes_;
    // A unique_ptr holding null never calls its deleter, so the null deleter is never invoked.
    HeifContext context_{nullptr, nullptr};
    HeifHandle handle_{nullptr, nullptr};
    QSize size_;
    bool parsed_ = false;
    bool read_ = false;
};

} // namespace

// Requires the library to load and to decode at least one of the two compressions; HEIF files
// using only other codecs are not counted.
bool HeifImageReader::available() {
    const Heif* lib = heif();
    return lib && (lib->heif_have_decoder_for_format(heif_compression_HEVC) ||
                   lib->heif_have_decoder_for_format(heif_compression_AV1));
}

// Calling this empty function from other code makes the linker keep this object, and with it the
// static plugin registration.
void HeifImageReader::keepLinked() {}

} // namespace tw

/// The plugin object Qt's image readers ask for a handler.
class TwHeifImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "heif-image-reader.json")
public:
    // Known names match case-insensitively ("HEIC" counts); any other explicit format is refused;
    // with no format given, an open device is identified by its header.
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        static const QByteArrayList formats{"heic", "heif", "hif", "avif"};
        if (formats.contains(format.toLower()))
            return CanRead;
        if (!format.isEmpty() || !device || !device->isOpen())
            return {};
        return tw::isHeif(device) ? CanRead : Capabilities();
    }
    // Hands the handler the format Qt asked for, possibly empty; canRead() later replaces it with
    // "heif".
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new tw::HeifHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

// Registers the built-in plugin with Qt at startup, so QImageReader finds it without any plugin
// directory.
Q_IMPORT_PLUGIN(TwHeifImagePlugin)

#include "HeifImageReader.moc"
