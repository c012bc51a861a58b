/*
 * Tests how the tray code tells which desktop host it is talking to and what it offers that host.
 * The first two suites are table-driven and call trayHostFor and trayLabelChoiceFrom directly with
 * plain values. The last fixture runs the whole path: a helper program is copied under a host's
 * name and started, a TrayStatusItem is created, and a TestHost reads back the properties it
 * publishes. The watcher has to report ready before the item is created, and the item has to be
 * presented before its properties are read.
 */
#include "platform/sni/host_detection.h"

#include <gtest/gtest.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/qt/qt_diagnostics.h"
#include "platform/sni/tray_status_item.h"
#include "sample_menu.h"
#include "test_host.h"

namespace tobrel {
namespace {

using test::TestHost;

// One process identity and the three decisions expected from it. An empty executable means that
// comm alone must settle the answer, as in the second "ayatana-indicat" row. When both are given
// and disagree, the executable counts: "renamed" with "gnome-shell" still gets the GNOME answers.
struct HostCase {
    const char* comm;
    const char* executable;
    LabelHost label;
    OnActivate activate;
    ToolTipMarkup toolTip;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as HostCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.comm << "/" << c.executable;
}

class TrayHostForTest : public testing::TestWithParam<HostCase> {};

TEST_P(TrayHostForTest, KnowsTheHostByItsProgram) {
    const HostCase& c = GetParam();
    const TrayHost host =
        trayHostFor(QString::fromLatin1(c.comm), QString::fromLatin1(c.executable));
    EXPECT_EQ(host.label, c.label);
    EXPECT_EQ(host.activate, c.activate);
    EXPECT_EQ(host.toolTip, c.toolTip);
}

constexpr LabelHost label = LabelHost::drawsLabel;
constexpr LabelHost noLabel = LabelHost::drawsNoLabel;
constexpr ToolTipMarkup pango = ToolTipMarkup::pango;
constexpr ToolTipMarkup qt = ToolTipMarkup::qtAuto;
constexpr OnActivate showMenu = OnActivate::showMenu;
constexpr OnActivate nothing = OnActivate::nothing;
constexpr OnActivate refuse = OnActivate::refuse;

// As /proc shows each host's watcher owner on Debian 12 (comm is cut at 15 characters).
INSTANTIATE_TEST_SUITE_P(
    Hosts, TrayHostForTest,
    testing::Values(
        HostCase{"gnome-shell", "gnome-shell", label, nothing, pango},
        HostCase{"ayatana-indicat", "ayatana-indicator-application-service", label, nothing, pango},
        HostCase{"ayatana-indicat", "", label, nothing, pango},
        HostCase{"kded5", "kded5", noLabel, refuse, qt},
        HostCase{"plasmashell", "plasmashell", noLabel, refuse, qt},
        HostCase{"panel-1-systray", "wrapper-2.0", noLabel, nothing, pango},
        HostCase{"panel-7-systray", "", noLabel, nothing, pango},
        HostCase{"waybar", "waybar", noLabel, nothing, pango},
        HostCase{"lxqt-panel", "lxqt-panel", noLabel, showMenu, qt},
        HostCase{"mate-panel", "mate-panel", noLabel, showMenu, pango},
        HostCase{"notification-ar", "notification-area-applet", noLabel, showMenu, pango},
        // Unknown: the safe choices. A renamed comm does not hide a known program.
        HostCase{"my-panel", "my-panel", noLabel, showMenu, pango},
        HostCase{"panel-", "", noLabel, showMenu, pango},
        HostCase{"", "", noLabel, showMenu, pango},
        HostCase{"renamed", "gnome-shell", label, nothing, pango}),
    [](const testing::TestParamInfo<HostCase>& param) {
        // Test names must be unique within the suite, and the index ensures that: the two
        // "ayatana-indicat" rows become "1_ayatana_indicat" and "2_ayatana_indicat". The row with
        // an empty comm still gets a name, "13_".
        std::string name = std::to_string(param.index) + "_" + param.param.comm;
        for (char& ch : name) {
            // GoogleTest accepts only letters, digits and underscores here. The cast is needed
            // because std::isalnum is undefined for negative char values.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// A stored setting, the choice it must give and whether the user is told about it. Matching is
// exact: "Label" and "icon " both fall back to automatic with a complaint, while an absent key
// falls back silently.
struct ChoiceCase {
    std::optional<std::string> stored;
    TrayLabelChoice choice;
    bool complains;
    bool present = true;  // something is stored, a text or not
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << (c.stored ? "\"" + *c.stored + "\"" : std::string(c.present ? "no text" : "absent"));
}

class TrayLabelChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(TrayLabelChoiceTest, ReadsTheAdvancedKey) {
    QtDiagnostics diagnostics(false);
    // Capture has to start before the call, since the complaint is checked through what reaches
    // stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(trayLabelChoiceFrom(GetParam().stored, GetParam().present, diagnostics),
              GetParam().choice);
    const std::string told = testing::internal::GetCapturedStderr();
    if (GetParam().complains) {
        // One newline means one complaint of a single line, and it must name the key so that the
        // user can find the setting.
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_NE(told.find("trayLabel"), std::string::npos) << told;
    } else {
        EXPECT_EQ(told, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, TrayLabelChoiceTest,
    testing::Values(ChoiceCase{std::nullopt, TrayLabelChoice::automatic, false, false},
                    // A list, @Invalid() or a [trayLabel] section.
                    ChoiceCase{std::nullopt, TrayLabelChoice::automatic, true},
                    ChoiceCase{"auto", TrayLabelChoice::automatic, false},
                    ChoiceCase{"label", TrayLabelChoice::label, false},
                    ChoiceCase{"icon", TrayLabelChoice::icon, false},
                    ChoiceCase{"Label", TrayLabelChoice::automatic, true},
                    ChoiceCase{"icon ", TrayLabelChoice::automatic, true},
                    ChoiceCase{"", TrayLabelChoice::automatic, true},
                    ChoiceCase{"yes", TrayLabelChoice::automatic, true}),
    [](const testing::TestParamInfo<ChoiceCase>& param) {
        std::string name = std::to_string(param.index) + "_";
        // Gives names such as "0_absent", "1_no_text" and "6_icon_". The empty string adds
        // nothing, which leaves "7_".
        for (char ch : param.param.stored.value_or(param.param.present ? "no text" : "absent")) {
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// A watcher in its own process, named like a host's program.
class WatcherProcess {
  public:
    WatcherProcess(const QTemporaryDir& dir, const QString& name) {
        const QString copy = dir.filePath(name);
        // QFile::copy does not overwrite, so a copy left by an earlier watcher of the same name in
        // this directory has to go first.
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(QStringLiteral(TOBREL_TEST_WATCHER), copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
        process_.setProgram(copy);
        process_.start();
        // Blocks for up to ten seconds until the program writes its first line. A program that
        // fails to start, stays silent or says something else leaves ready_ false, so tests must
        // assert ready() before going on.
        ready_ = process_.waitForReadyRead(10000) && process_.readLine().trimmed() == "ready";
    }
    ~WatcherProcess() {
        // Waiting after the kill lets the process end before QProcess is destroyed, and before a
        // test starts the next watcher.
        process_.kill();
        process_.waitForFinished();
    }
    bool ready() const { return ready_; }

  private:
    QProcess process_;
    bool ready_ = false;
};

struct DetectionCase {
    const char* program;
    TrayLabelChoice choice;
    bool offersLabel;
};

void PrintTo(const DetectionCase& c, std::ostream* os) {
    *os << c.program;
}

class HostDetectionTest : public testing::TestWithParam<DetectionCase> {
  protected:
    // Waits until the item presents itself to a watcher run by `program`.
    bool shownBy(const QString& program) {
        // Both conditions matter: the item must have identified this program and also be showing
        // itself through it. The comparison uses the full program name, so
        // "ayatana-indicator-application-service" must arrive without the cut to 15 characters.
        return test::waitUntil([&] {
            return item->statusNotifierItem().host().process == program &&
                   item->presentation() == TrayStatusItem::Presentation::statusNotifier;
        });
    }
    // Looks for the property's presence, not its value, so an empty label would still count as
    // offered.
    bool offersLabel() {
        return reader.itemProperties(item->statusNotifierItem().serviceName())
            .contains(QStringLiteral("XAyatanaLabel"));
    }

    QTemporaryDir dir;
    TitleIconCache icons{QString()};
    TestHost reader{QStringLiteral("reader")};
    // Declared last so that it is destroyed first, while the icons it was built with still exist.
    // Tests create it themselves, once their watcher is running.
    std::unique_ptr<TrayStatusItem> item;
};

// The item looks at the real process behind the watcher, and the key overrides the guess.
TEST_P(HostDetectionTest, OffersTheLabelOnlyToHostsThatDrawIt) {
    const QString program = QString::fromLatin1(GetParam().program);
    WatcherProcess watcher(dir, program);
    ASSERT_TRUE(watcher.ready());
    item = std::make_unique<TrayStatusItem>(
        icons, TrayStatusItem::Options{.labelChoice = GetParam().choice});
    item->setTitle(test::titleOf("🇩🇪", "\u200923"));
    ASSERT_TRUE(shownBy(program)) << item->statusNotifierItem().host().process.toStdString();
    EXPECT_EQ(offersLabel(), GetParam().offersLabel);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostDetectionTest,
    testing::Values(DetectionCase{"gnome-shell", TrayLabelChoice::automatic, true},
                    DetectionCase{"ayatana-indicator-application-service",
                                  TrayLabelChoice::automatic, true},
                    DetectionCase{"kded5", TrayLabelChoice::automatic, false},
                    DetectionCase{"mate-panel", TrayLabelChoice::automatic, false},
                    DetectionCase{"some-new-panel", TrayLabelChoice::automatic, false},
                    DetectionCase{"gnome-shell", TrayLabelChoice::icon, false},
                    DetectionCase{"mate-panel", TrayLabelChoice::label, true}),
    [](const testing::TestParamInfo<DetectionCase>& param) {
        std::string name = std::to_string(param.index) + "_" + param.param.program;
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// Not parameterized although the fixture is, so nothing used here may call GetParam().
TEST_F(HostDetectionTest, DecidesAgainWhenTheWatcherChangesOwner) {
    auto plasma = std::make_unique<WatcherProcess>(dir, QStringLiteral("kded5"));
    ASSERT_TRUE(plasma->ready());
    item = std::make_unique<TrayStatusItem>(icons);
    item->setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(*item, test::sampleMenu());
    ASSERT_TRUE(shownBy(QStringLiteral("kded5")));
    EXPECT_FALSE(offersLabel());
    EXPECT_EQ(item->statusNotifierItem().host().toolTip, ToolTipMarkup::qtAuto);

    // The first watcher is stopped before the second starts, while the same item lives on. The
    // item must therefore replace its earlier decision: no label for kded5, then a label for
    // gnome-shell.
    plasma.reset();
    WatcherProcess gnome(dir, QStringLiteral("gnome-shell"));
    ASSERT_TRUE(gnome.ready());
    ASSERT_TRUE(shownBy(QStringLiteral("gnome-shell")));
    EXPECT_TRUE(offersLabel());
    // The title's second part was a thin space and "23", and the label must carry the digits
    // without that space.
    EXPECT_EQ(
        reader.itemProperty(item->statusNotifierItem().serviceName(), "XAyatanaLabel").toString(),
        "23");
}

}  // namespace
}  // namespace tobrel
