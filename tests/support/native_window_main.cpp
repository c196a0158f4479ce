// A native Wayland window for the Wayland desktop's tests: one Qt 6 Widgets top-level titled by
// the first argument, shown until the program is ended. Run with QT_QPA_PLATFORM=wayland.
#include <QApplication>
#include <QString>
#include <QWidget>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    // Qt would take a title that looks like one of its options (-title, -platform) as that.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    window.resize(240, 120);
    window.show();
    return application.exec();
}
