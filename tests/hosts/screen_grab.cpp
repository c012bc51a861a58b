// Saves the whole X screen as PNG, for the host scripts. ImageMagick's import takes about a
// second on a screen with a composited desktop (it walks every window); one request for the
// root window's pixels takes milliseconds, so the scripts can look as often as a person would.
//
// Usage: tobrel_screen_grab OUT.png   (the display from $DISPLAY)

#include <cstdio>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage image = screen ? screen->grabWindow(0).toImage() : QImage();
    // Fast compression: the pictures are read once and thrown away, or kept as evidence.
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[1]), "PNG", 80)) {
        std::fprintf(stderr, "cannot grab the screen into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
