// What drawing the tray icon costs, and what it looks like. Run on demand, never by the tests:
//   tobrel_icon_bench render            time to draw one title at every size, a normal flag
//                                       beside a 160 KB flag text
//   tobrel_icon_bench startup DIR       one process start-up: the first title's icons from the
//                                       cache in DIR (run twice: cold, then warm)
//   tobrel_icon_bench dump DIR          reference PNGs of the icons on a black and a white bar
// Needs a Qt platform; QT_QPA_PLATFORM=offscreen is enough.

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/icon/icon_cache.h"
#include "platform/icon/title_icon.h"

#include "tests/sni/sample_menu.h"

namespace {

using tobrel::LabelHost;
using tobrel::presentTitle;
using tobrel::renderTitleIcon;
using tobrel::titleIconSizes;
using tobrel::test::titleOf;

// Mean time to draw the title of each round at every size; `titleOf(round)` picks it.
template <typename TitleOf>
double renderAllSizesMs(TitleOf titleOf, int rounds) {
    // The parameter titleOf hides the imported tobrel::test::titleOf in here. The clock runs
    // across the whole loop, so whatever titleOf(i) does to build the title counts towards the
    // result as well as the drawing.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        const tobrel::TitlePresentation title = titleOf(i);
        for (int size : titleIconSizes) {
            (void)renderTitleIcon(title, size);
        }
    }
    // Nanoseconds become milliseconds, then a per-round mean: 200,000,000 ns over 50 rounds gives
    // 4.00. rounds must not be zero.
    return static_cast<double>(timer.nsecsElapsed()) / 1e6 / rounds;
}

// The kernel's high-water mark for the whole process, so it covers everything done before the call
// and never falls again. Gives -1 when no such line can be read.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 can match only at the start of the line, so it works as a prefix
        // test.
        if (line.rfind("VmHWM:", 0) == 0) {
            // The label is 6 characters long; stol skips the blanks after it and stops at the
            // unit, so "VmHWM:   51200 kB" gives 51200.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

int render() {
    std::string longFlag;
    // Each flag is two code points of 4 UTF-8 bytes, so 20,000 copies make 160,000 bytes.
    for (int i = 0; i < 20000; ++i) {
        longFlag += "🇩🇪";
    }
    const char* flags[] = {"🇩🇪", "🇯🇵", "🇺🇸", "🇧🇦", "🇫🇷", "🇮🇹", "🇪🇸"};
    // With 50 rounds this runs from 20 to 69: the number changes every round but keeps two digits,
    // so the text length stays the same.
    const auto number = [](int i) { return "\u2009" + std::to_string(20 + i); };
    // Fonts loaded before anything is timed.
    (void)renderAllSizesMs(
        [&](int) { return presentTitle(titleOf("🇩🇪", ""), LabelHost::drawsNoLabel); }, 1);
    const int rounds = 50;
    std::printf("| title (%d rounds) | ms for all %zu sizes |\n|---|---|\n", rounds,
                titleIconSizes.size());
    std::printf(
        "| same flag, a new number each round | %.2f |\n",
        renderAllSizesMs(
            [&](int i) { return presentTitle(titleOf("🇩🇪", number(i)), LabelHost::drawsNoLabel); },
            rounds));
    std::printf("| a new flag each round, with a number | %.2f |\n",
                renderAllSizesMs(
                    [&](int i) {
                        return presentTitle(titleOf(flags[i % 7], number(i)),
                                            LabelHost::drawsNoLabel);
                    },
                    rounds));
    std::printf("| a new flag each round, with an emoji | %.2f |\n",
                renderAllSizesMs(
                    [&](int i) {
                        // Seven flags and two emoji pair up in 14 ways, so titles repeat from
                        // round 14 on: round 0 and round 14 both show the first flag with the
                        // turtle.
                        return presentTitle(titleOf(flags[i % 7], i % 2 ? " 🚀" : " 🐢"),
                                            LabelHost::drawsNoLabel);
                    },
                    rounds));
    std::printf("| a new flag each round, with a dot | %.2f |\n",
                renderAllSizesMs(
                    [&](int i) {
                        return presentTitle(titleOf(flags[i % 7], i % 2 ? " 🟢" : " 🔴"),
                                            LabelHost::drawsNoLabel);
                    },
                    rounds));
    std::printf("| 160 KB flag text, a new number each round | %.2f |\n",
                renderAllSizesMs(
                    [&](int i) {
                        return presentTitle(titleOf(longFlag, number(i)), LabelHost::drawsNoLabel);
                    },
                    rounds));
    // Taken after all the rows, so the figure includes the long flag text.
    std::printf("peak resident: %ld KiB\n", peakResidentKiB());
    return 0;
}

int startup(const QString& directory, QElapsedTimer& sinceStart) {
    // Read first, before the cache is touched, so that this figure holds only the time since main
    // began, mostly the QGuiApplication constructor.
    const double setUpMs = static_cast<double>(sinceStart.nsecsElapsed()) / 1e6;
    QElapsedTimer timer;
    // Started before the cache is constructed, so opening it counts towards the first icons.
    timer.start();
    tobrel::TitleIconCache cache(directory);
    const auto icons =
        cache.icons(presentTitle(titleOf("🇩🇪", "\u200923"), LabelHost::drawsNoLabel));
    std::printf("Qt set-up %.2f ms, first icons %.2f ms (%zu drawn), peak resident %ld KiB\n",
                setUpMs, static_cast<double>(timer.nsecsElapsed()) / 1e6, cache.renderCount(),
                peakResidentKiB());
    // An empty set of images becomes exit code 1 through main.
    return icons->images.empty() ? 1 : 0;
}

// Each icon on a black and on a white bar, side by side, scaled 8× without smoothing.
int dump(const QString& directory) {
    QDir().mkpath(directory);
    struct Sample {
        const char* name;
        const char* flag;
        const char* indicator;
    };
    // The name begins each output file's name, so it must be unique or a later sample overwrites
    // an earlier one.
    const Sample samples[] = {
        {"de-number", "🇩🇪", "\u200923"},
        {"de-4digits", "🇩🇪", "\u20091234"},
        {"de-5digits", "🇩🇪", "\u200912345"},
        {"de-none", "🇩🇪", " ···"},
        {"de-green", "🇩🇪", " 🟢"},
        {"jp-white", "🇯🇵", " ⚪️"},
        {"jp-number", "🇯🇵", "\u2009187"},
        {"de-rocket", "🇩🇪", " 🚀"},
        {"de-turtle", "🇩🇪", " 🐢"},
        {"us-fair", "🇺🇸", " 🙂"},
        {"white-wait", "🏳️", " ⏳"},
        {"white-none", "🏳️", " ···"},
        {"de-plain", "🇩🇪", ""},
        {"jp-plain", "🇯🇵", ""},
        {"bogus", "🇩🇪🇩🇪🇩🇪", "\u200923"},
    };
    for (const Sample& s : samples) {
        for (int size : titleIconSizes) {
            const QImage icon = renderTitleIcon(
                presentTitle(titleOf(s.flag, s.indicator), LabelHost::drawsNoLabel), size);
            // At size 22 the canvas is 46 by 24: columns 0 to 22 stay black and 23 to 45 turn
            // white, with the icon drawn from column 1 and again from column 24.
            QImage bars(size * 2 + 2, size + 2, QImage::Format_ARGB32);
            bars.fill(Qt::black);
            {
                // The inner block ends the painter before bars is read for scaling.
                QPainter p(&bars);
                p.fillRect(size + 1, 0, size + 1, size + 2, Qt::white);
                p.drawImage(1, 1, icon);
                p.drawImage(size + 2, 1, icon);
            }
            const QString base = QStringLiteral("%1/%2-%3").arg(directory).arg(s.name).arg(size);
            icon.save(base + QStringLiteral(".png"));
            bars.scaled(bars.size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                .save(base + QStringLiteral("-zoom.png"));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Started ahead of the QGuiApplication, since startup reports the time its construction takes.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    // Qt has already taken out the options it recognises, such as -platform, so the size checks
    // below count only this program's own arguments.
    const QStringList args = app.arguments();
    if (args.size() == 2 && args[1] == QStringLiteral("render")) {
        return render();
    }
    if (args.size() == 3 && args[1] == QStringLiteral("startup")) {
        return startup(args[2], sinceStart);
    }
    if (args.size() == 3 && args[1] == QStringLiteral("dump")) {
        return dump(args[2]);
    }
    std::fprintf(stderr, "usage: %s render | startup DIR | dump DIR\n", argv[0]);
    return 2;
}
