// The least a Qt tray program can be: a QApplication with a QSystemTrayIcon (a drawn icon and a
// one-entry menu), which Qt shows as a StatusNotifierItem of its own where a watcher runs. With
// `--tls URL` it also fetches URL once over HTTPS with libcurl, as any program that looks
// something up does, so that its footprint holds a TLS library at work. A reference for the
// benchmark's memory figures only; prints "ready" on stdout once shown (and fetched).

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <curl/curl.h>

namespace {

std::size_t keep(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

bool fetch(const char* url) {
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url);
    if (const char* ca = std::getenv("SSL_CERT_FILE")) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&body));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    const bool fetched = curl_easy_perform(easy) == CURLE_OK && !body.empty();
    curl_easy_cleanup(easy);
    return fetched;
}

}  // namespace

int main(int argc, char** argv) {
    const char* url = argc == 3 && std::strcmp(argv[1], "--tls") == 0 ? argv[2] : nullptr;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap picture(22, 22);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setBrush(QColor(0, 120, 200));
        painter.drawEllipse(2, 2, 18, 18);
    }
    QSystemTrayIcon tray{QIcon(picture)};
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.setToolTip(QStringLiteral("Minimal"));
    tray.show();
    QTimer::singleShot(0, &app, [url] {
        if (url != nullptr && !fetch(url)) {
            std::puts("fetch failed");
        } else {
            std::puts("ready");
        }
        std::fflush(stdout);
    });
    const int status = QApplication::exec();
    curl_global_cleanup();
    return status;
}
