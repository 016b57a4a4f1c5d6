// The entry of libkelvanor-pdf.so (and of programs that link the PDF viewer's code directly).
#include "App/Preview/PDFController.h"
#include "App/Preview/PDFViewer.h"
#include "App/Preview/ViewerModules.h"

namespace tw {
namespace {

class QtPDFModule final : public PDFModule {
public:
    PDFControls* createControls(QObject* parent) override { return new PDFController(parent); }
    QWidget* createViewer(const QUrl& url, const QString& name, PDFControls* controls, bool compact,
                          QWidget* parent) override {
        return new PDFViewer(url, name, qobject_cast<PDFController*>(controls), compact, parent);
    }
};

} // namespace
} // namespace tw

extern "C" __attribute__((visibility("default"))) tw::PDFModule* tw_pdf_module() {
    static tw::QtPDFModule module;
    return &module;
}
