// The start-up benchmark's point of comparison: a bare Qt Widgets program that shows one
// QMainWindow of the application's default size with a label across its middle (content to
// draw, as the application's window has), and waits to be ended.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* label = new QLabel(QStringLiteral("Kelvanor: a bare window with one label"));
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1100, 700);
    window.show();
    return QApplication::exec();
}
