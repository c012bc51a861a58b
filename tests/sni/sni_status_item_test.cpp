#include "platform/sni/sni_status_item.h"

#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtEndian>

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "exact_text.h"
#include "sample_menu.h"
#include "test_host.h"
#include "tests/support/interface_members.h"

namespace tobrel {
namespace {

using namespace test;

class SniStatusItemTest : public testing::Test {
  protected:
    SniStatusItemTest() { host.listenTo(item.serviceName()); }

    QString service() const { return item.serviceName(); }

    // Waits until `n` more signals of that name have come, or a while has passed.
    bool received(const QString& name, int n) {
        return test::waitUntil([&] { return host.count(name) >= n; });
    }

    // A host like GNOME's or the Ayatana service: it draws XAyatanaLabel.
    static TrayHost labelHost() {
        TrayHost host;
        host.label = LabelHost::drawsLabel;
        host.activate = OnActivate::nothing;
        return host;
    }

    TestHost host{QStringLiteral("host")};
    TitleIconCache icons{QString()};
    SniStatusItem item{QDBusConnection::sessionBus(), icons};
};

QString signatureOf(const QVariant& value) {
    return value.value<QDBusArgument>().currentSignature();
}

TEST_F(SniStatusItemTest, ExportsTheItemUnderItsProtocolName) {
    ASSERT_TRUE(item.isExported());
    EXPECT_EQ(
        service(),
        QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()));

    const QVariantMap all = host.itemProperties(service());
    EXPECT_EQ(all.value("Category").toString(), "ApplicationStatus");
    EXPECT_EQ(all.value("Id").toString(), "tobrel");
    EXPECT_EQ(all.value("Title").toString(), "Tobrel");
    EXPECT_EQ(all.value("Status").toString(), "Active");
    EXPECT_TRUE(all.value("ItemIsMenu").toBool());
    EXPECT_EQ(all.value("Menu").value<QDBusObjectPath>().path(), "/MenuBar");
    // Until the host is known: one that draws no label, so no label property at all.
    EXPECT_FALSE(all.contains("XAyatanaLabel"));
    EXPECT_FALSE(all.contains("XAyatanaLabelGuide"));
    EXPECT_EQ(all.value("IconAccessibleDesc").toString(), "Tobrel");
    EXPECT_EQ(all.value("AttentionAccessibleDesc").toString(), "Tobrel");
    // Hosts reject an item whose complex properties have the wrong wire type.
    EXPECT_EQ(signatureOf(all.value("IconPixmap")), "a(iiay)");
    EXPECT_EQ(signatureOf(all.value("ToolTip")), "(sa(iiay)ss)");
    EXPECT_EQ(signatureOf(all.value("Menu")), "");  // a plain object path, not a structure
    EXPECT_EQ(all.value("XAyatanaOrderingIndex").toUInt(), 0u);

    // Single properties as GNOME's extension asks for them, and what no host may ask.
    EXPECT_EQ(host.itemProperty(service(), "Id").toString(), "tobrel");
    const QDBusMessage unknown =
        host.call(service(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                  {"org.kde.StatusNotifierItem", "NoSuchThing"});
    EXPECT_EQ(unknown.type(), QDBusMessage::ErrorMessage);
    const QDBusMessage set = host.call(
        service(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Set",
        {"org.kde.StatusNotifierItem", "Id", QVariant::fromValue(QDBusVariant(QString("x")))});
    EXPECT_EQ(set.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(host.itemProperty(service(), "Id").toString(), "tobrel");
}

// What a property's value is on the wire, as a host reads it from GetAll.
std::string wireType(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return value.value<QDBusArgument>().currentSignature().toStdString();
    }
    return QDBusMetaType::typeToSignature(value.metaType());
}

std::set<std::string> servedProperties(const QVariantMap& all) {
    std::set<std::string> served;
    for (auto it = all.begin(); it != all.end(); ++it) {
        served.insert("property " + it.key().toStdString() + " " + wireType(it.value()) + " read");
    }
    return served;
}

std::set<std::string> propertiesOf(const std::set<std::string>& members) {
    std::set<std::string> properties;
    std::copy_if(members.begin(), members.end(), std::inserter(properties, properties.end()),
                 [](const std::string& member) { return member.starts_with("property "); });
    return properties;
}

// The interface files in the tree are what the item and its menu answer, for a host that draws
// a label and one that does not: introspection, and GetAll's names and wire types.
TEST_F(SniStatusItemTest, TheInterfaceFilesAreWhatTheItemAndItsMenuAnswer) {
    const QString itemFile =
        QStringLiteral(TOBREL_SOURCE_DIR "/platform/sni/org.kde.StatusNotifierItem.xml");
    const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
    const auto introspected = [&](const char* path, const QString& interface) {
        return test::interfaceMembers(
            host.call(service(), path, "org.freedesktop.DBus.Introspectable", "Introspect")
                .arguments()
                .value(0)
                .toString(),
            interface);
    };
    for (const bool label : {false, true}) {
        if (label) {
            item.setHost(labelHost());
        }
        const auto file = test::interfaceMembersOfFile(itemFile, itemInterface, label);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(introspected("/StatusNotifierItem", itemInterface), file) << label;
        EXPECT_EQ(servedProperties(host.itemProperties(service())), propertiesOf(file)) << label;
    }

    const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
    const auto menuFile = test::interfaceMembersOfFile(
        QStringLiteral(TOBREL_SOURCE_DIR "/platform/sni/com.canonical.dbusmenu.xml"),
        menuInterface);
    ASSERT_FALSE(menuFile.empty());
    EXPECT_EQ(introspected("/MenuBar", menuInterface), menuFile);
    const QDBusMessage menuAll = host.call(service(), "/MenuBar", "org.freedesktop.DBus.Properties",
                                           "GetAll", {menuInterface});
    EXPECT_EQ(servedProperties(qdbus_cast<QVariantMap>(menuAll.arguments().value(0))),
              propertiesOf(menuFile));
}

TEST_F(SniStatusItemTest, PublishesIntrospectionForEveryMemberHostsUse) {
    const QDBusMessage introspection = host.call(
        service(), "/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect");
    const QString xml = introspection.arguments().value(0).toString();
    for (const char* member :
         {"name=\"IconPixmap\" type=\"a(iiay)\"", "name=\"ToolTip\" type=\"(sa(iiay)ss)\"",
          "name=\"IconName\"", "name=\"IconAccessibleDesc\"", "name=\"AttentionAccessibleDesc\"",
          "name=\"ItemIsMenu\"", "name=\"Menu\" type=\"o\"", "<method name=\"Activate\"",
          "<method name=\"ContextMenu\"", "<method name=\"Scroll\"", "<signal name=\"NewIcon\"",
          "<signal name=\"NewToolTip\"", "<signal name=\"NewTitle\"", "<signal name=\"NewStatus\"",
          "org.freedesktop.DBus.Properties"}) {
        EXPECT_TRUE(xml.contains(QLatin1String(member))) << member;
    }
    EXPECT_FALSE(xml.contains(QLatin1String("XAyatanaLabel"))) << "no label for a label-less host";
    EXPECT_FALSE(xml.contains(QLatin1String("XAyatanaNewLabel")));

    item.setHost(labelHost());
    const QString labelXml = host.call(service(), "/StatusNotifierItem",
                                       "org.freedesktop.DBus.Introspectable", "Introspect")
                                 .arguments()
                                 .value(0)
                                 .toString();
    for (const char* member : {"name=\"XAyatanaLabel\" type=\"s\"", "name=\"XAyatanaLabelGuide\"",
                               "<signal name=\"XAyatanaNewLabel\"", "name=\"IconPixmap\""}) {
        EXPECT_TRUE(labelXml.contains(QLatin1String(member))) << member;
    }
    const QDBusMessage menu =
        host.call(service(), "/MenuBar", "org.freedesktop.DBus.Introspectable", "Introspect");
    const QString menuXml = menu.arguments().value(0).toString();
    for (const char* member : {"<method name=\"GetLayout\"", "type=\"(ia{sv}av)\"",
                               "<method name=\"Event\"", "<signal name=\"LayoutUpdated\"",
                               "<signal name=\"ItemsPropertiesUpdated\"", "type=\"a(ia{sv})\""}) {
        EXPECT_TRUE(menuXml.contains(QLatin1String(member))) << member;
    }
}

TEST_F(SniStatusItemTest, SendsPixmapsAtFiveSizesInNetworkByteOrder) {
    item.setTitle(test::titleOf("🇩🇪", " 🟢"));
    const SniPixmapList pixmaps = host.iconPixmaps(service());
    ASSERT_EQ(pixmaps.size(), 5);
    const QList<int> sizes{16, 22, 24, 32, 48};
    for (qsizetype i = 0; i < pixmaps.size(); ++i) {
        EXPECT_EQ(pixmaps[i].width, sizes[i]);
        EXPECT_EQ(pixmaps[i].height, sizes[i]);
        EXPECT_EQ(pixmaps[i].bytes.size(), sizes[i] * sizes[i] * 4);
    }

    // The 48 px picture, pixel by pixel: bytes A, R, G, B whatever the machine's byte order.
    const QImage expected =
        renderTitleIcon(presentTitle(test::titleOf("🇩🇪", " 🟢"), LabelHost::drawsNoLabel), 48);
    const QByteArray& bytes = pixmaps[4].bytes;
    const auto at = [&](int x, int y, int channel) {
        return static_cast<uchar>(bytes[(y * 48 + x) * 4 + channel]);
    };
    for (const QPoint p : {QPoint(0, 0), QPoint(24, 20), QPoint(40, 40), QPoint(5, 30)}) {
        const QRgb rgb = expected.pixel(p);
        EXPECT_EQ(at(p.x(), p.y(), 0), qAlpha(rgb)) << p.x() << "," << p.y();
        EXPECT_EQ(at(p.x(), p.y(), 1), qRed(rgb));
        EXPECT_EQ(at(p.x(), p.y(), 2), qGreen(rgb));
        EXPECT_EQ(at(p.x(), p.y(), 3), qBlue(rgb));
    }
    EXPECT_EQ(at(0, 0, 0), 0) << "the corner above the flag is transparent";
    EXPECT_EQ(at(24, 20, 0), 255) << "the middle of the flag is opaque";
}

TEST_F(SniStatusItemTest, WritesAFreshIconFileForEachNewPicture) {
    item.setHost(labelHost());
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    ASSERT_TRUE(received("NewIcon", 1));
    const QString first = host.itemProperty(service(), "IconName").toString();
    const QString runtime = QProcessEnvironment::systemEnvironment().value("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty());
    EXPECT_TRUE(first.startsWith(runtime + "/tobrel/")) << first.toStdString();
    EXPECT_TRUE(QFileInfo(first).isAbsolute());
    EXPECT_EQ(QImage(first).size(), QSize(48, 48));

    // A new number keeps the same picture: same file, no NewIcon.
    item.setTitle(test::titleOf("🇩🇪", "\u200924"));
    ASSERT_TRUE(received("XAyatanaNewLabel", 2));
    EXPECT_EQ(host.count("NewIcon"), 1);
    EXPECT_EQ(host.itemProperty(service(), "IconName").toString(), first);

    item.setTitle(test::titleOf("🇫🇷", "\u200924"));
    ASSERT_TRUE(received("NewIcon", 2));
    const QString second = host.itemProperty(service(), "IconName").toString();
    EXPECT_NE(second, first);
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_EQ(QImage(first).size(), QSize(48, 48)) << "a host may still be loading the old one";
}

// GNOME's extension loads IconName in a thread, a while after NewIcon: a name announced a
// moment ago must still be a complete picture when the next ones have come, and the folder
// must not grow without end.
TEST_F(SniStatusItemTest, KeepsRecentIconFilesForHostsStillLoadingThem) {
    item.setHost(labelHost());
    QStringList announced;
    for (const char* flag : {"🇩🇪", "🇫🇷", "🇮🇹", "🇪🇸", "🇵🇱", "🇯🇵", "🇧🇷"}) {
        item.setTitle(test::titleOf(flag, "\u200923"));
        ASSERT_FALSE(item.iconName().isEmpty());
        ASSERT_FALSE(announced.contains(item.iconName())) << "each picture gets its own name";
        announced.append(item.iconName());
    }
    ASSERT_TRUE(received("NewIcon", static_cast<int>(announced.size())));
    EXPECT_EQ(host.itemProperty(service(), "IconName").toString(), announced.back());

    const auto kept = static_cast<qsizetype>(SniStatusItem::keptIconFiles);
    ASSERT_GE(kept, 2);
    ASSERT_LT(kept, announced.size());
    for (qsizetype i = 0; i < announced.size(); ++i) {
        SCOPED_TRACE(announced[i].toStdString());
        if (i >= announced.size() - kept) {
            QImage image;
            EXPECT_TRUE(image.load(announced[i], "PNG")) << "recent: a complete picture";
            EXPECT_EQ(image.size(), QSize(48, 48));
        } else {
            EXPECT_FALSE(QFileInfo::exists(announced[i])) << "old enough to go";
        }
    }
    const QDir folder = QFileInfo(announced.back()).dir();
    const QString own = QStringLiteral("icon-%1-").arg(QCoreApplication::applicationPid());
    qsizetype onDisk = 0;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
        if (name.startsWith(own) || name.contains(".png.")) {
            EXPECT_TRUE(announced.contains(folder.filePath(name))) << name.toStdString();
            ++onDisk;
        }
    }
    EXPECT_EQ(onDisk, kept) << "no temporary files, no forgotten ones";
}

TEST(SniIconFileTest, RemovesItsIconFilesWhenGone) {
    TitleIconCache icons{QString()};
    QStringList announced;
    {
        SniStatusItem item(QDBusConnection::sessionBus(), icons);
        for (const char* flag : {"🇩🇪", "🇫🇷", "🇮🇹"}) {
            item.setTitle(test::titleOf(flag, " 🟢"));
            announced.append(item.iconName());
        }
        for (const QString& path : announced) {
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        }
    }
    for (const QString& path : announced) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
}

TEST_F(SniStatusItemTest, LabelsOnlyTextualIndicators) {
    item.setHost(labelHost());
    struct Case {
        const char* indicator;
        const char* label;
    };
    int signalsSoFar = 0;
    for (const Case& c : {Case{"\u200923", "23"}, Case{" ···", "···"}, Case{" 🟢", ""},
                          Case{"\u20091234", "1234"}, Case{" 🚀", ""}}) {
        SCOPED_TRACE(c.indicator);
        item.setTitle(test::titleOf("🇩🇪", c.indicator));
        ASSERT_TRUE(received("XAyatanaNewLabel", ++signalsSoFar));
        EXPECT_EQ(host.itemProperty(service(), "XAyatanaLabel").toString(),
                  QString::fromUtf8(c.label));
        const test::ReceivedSignal last = [&] {
            test::ReceivedSignal s;
            for (const auto& r : host.receivedSignals()) {
                if (r.name == "XAyatanaNewLabel") {
                    s = r;
                }
            }
            return s;
        }();
        EXPECT_EQ(last.arguments.value(0).toString(), QString::fromUtf8(c.label));
        EXPECT_EQ(last.arguments.value(1).toString(), "0000");
    }
}

// The Ayatana service's client drops and re-adds the whole entry whenever the label turns
// empty or comes back, and xfce4-indicator-plugin logs GTK criticals each time: there the label
// never turns empty, and a style without a number sends a zero-width space and no guide.
TEST_F(SniStatusItemTest, NeverEmptiesTheLabelForTheIndicatorService) {
    struct Case {
        const char* process;
        const char* indicator;
        const char* label;
        const char* guide;
    };
    const char* const ayatana = "ayatana-indicator-application-service";
    const char* const zeroWidth = "\u200b";
    const Case cases[] = {
        {ayatana, "\u200923", "23", "0000"},
        {ayatana, " 🟢", zeroWidth, ""},
        {ayatana, "\u20091234", "1234", "0000"},
        {ayatana, " 🚀", zeroWidth, ""},
        {"indicator-application-service", " 🟢", zeroWidth, ""},
        {"gnome-shell", " 🟢", "", "0000"},
        {"gnome-shell", "\u200923", "23", "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.process) + " " + c.indicator);
        TrayHost shown = labelHost();
        shown.process = QString::fromUtf8(c.process);
        item.setHost(shown);
        item.setTitle(test::titleOf("🇩🇪", c.indicator));
        test::settle();
        const QVariantMap all = host.itemProperties(service());
        EXPECT_EQ(all.value("XAyatanaLabel").toString(), QString::fromUtf8(c.label));
        EXPECT_EQ(all.value("XAyatanaLabelGuide").toString(), QString::fromUtf8(c.guide));
        EXPECT_EQ(item.label().isEmpty(),
                  QString::fromUtf8(c.label) == zeroWidth || QString::fromUtf8(c.label).isEmpty())
            << "what the item shows is unchanged";
        for (const auto& r : host.receivedSignals()) {
            if (r.name == "XAyatanaNewLabel" && shown.process == ayatana) {
                EXPECT_FALSE(r.arguments.value(0).toString().isEmpty()) << "an emptied label";
            }
        }
        host.clearSignals();
    }
}

TEST_F(SniStatusItemTest, SignalsOnlyWhatChanged) {
    item.setHost(labelHost());
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    ASSERT_TRUE(received("NewToolTip", 2));
    test::settle();
    host.clearSignals();

    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    test::settle();
    EXPECT_TRUE(host.receivedSignals().isEmpty());

    // Only the connection line changes: a new tooltip, a menu update, nothing else.
    SampleMenu slower;
    slower.connectionLine = "Соединение активно · Задержка ICMP: 87 мс";
    test::install(item, sampleMenu(slower));
    ASSERT_TRUE(received("ItemsPropertiesUpdated", 1));
    test::settle();
    EXPECT_EQ(host.count("NewToolTip"), 1);
    EXPECT_EQ(host.receivedSignals().size(), 2);

    // The style switch from a number to a dot: new icon, label emptied, new tooltip title.
    host.clearSignals();
    item.setTitle(test::titleOf("🇩🇪", " 🟢"));
    ASSERT_TRUE(received("NewToolTip", 1));
    test::settle();
    EXPECT_EQ(host.count("NewIcon"), 1);
    EXPECT_EQ(host.count("XAyatanaNewLabel"), 1);
    EXPECT_EQ(host.count("NewTitle"), 0);
    EXPECT_EQ(host.count("NewStatus"), 0);
    EXPECT_EQ(host.receivedSignals().size(), 3);

    host.clearSignals();
    item.setTitle(test::titleOf("🇩🇪", " 🚀"));
    ASSERT_TRUE(received("NewToolTip", 1));
    test::settle();
    EXPECT_EQ(host.count("XAyatanaNewLabel"), 0) << "the label was empty and stays empty";
}

// The properties are kept from one read to the next until something changes; each kind of
// change must reach the read that follows it, however many reads came before.
struct KeptPropertiesCase {
    const char* name;
    std::function<void(SniStatusItem&)> change;
    // What a host reads of the property that must change, comparable.
    std::function<QByteArray(TestHost&, const QString&)> read;
};

void PrintTo(const KeptPropertiesCase& c, std::ostream* os) {
    *os << c.name;
}

class SniKeptPropertiesTest : public SniStatusItemTest,
                              public testing::WithParamInterface<KeptPropertiesCase> {};

TEST_P(SniKeptPropertiesTest, AChangeReachesTheNextRead) {
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    test::settle();
    const QByteArray before = GetParam().read(host, service());
    EXPECT_EQ(GetParam().read(host, service()), before) << "read twice, the same";
    ASSERT_FALSE(host.itemProperties(service()).isEmpty());  // the whole set, kept as well
    // The change is made on this thread at once; the next read must see it.
    GetParam().change(item);
    const QByteArray after = GetParam().read(host, service());
    EXPECT_FALSE(after.isEmpty()) << "the read failed";
    EXPECT_NE(after, before) << "still reads as before the change";
}

QByteArray pixmapBytes(TestHost& host, const QString& service) {
    QByteArray all;
    for (const SniPixmap& pixmap : host.iconPixmaps(service)) {
        all += pixmap.bytes;
    }
    return all;
}

QByteArray toolTipText(TestHost& host, const QString& service) {
    const SniToolTip tip = host.toolTip(service);
    return (tip.title + u'|' + tip.description).toUtf8();
}

QByteArray propertyText(TestHost& host, const QString& service, const char* name) {
    const QDBusMessage reply =
        host.call(service, QStringLiteral("/StatusNotifierItem"),
                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                  {QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(name)});
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownProperty")
                   ? QByteArray("(none)")
                   : QByteArray();
    }
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString().toUtf8();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SniKeptPropertiesTest,
    testing::Values(KeptPropertiesCase{"another_flag",
                                       [](SniStatusItem& item) {
                                           item.setTitle(test::titleOf("🇳🇱", "\u200923"));
                                       },
                                       pixmapBytes},
                    KeptPropertiesCase{
                        "another_number",
                        [](SniStatusItem& item) { item.setTitle(test::titleOf("🇩🇪", "\u200987")); },
                        toolTipText},
                    KeptPropertiesCase{"another_connection_line",
                                       [](SniStatusItem& item) {
                                           SampleMenu slower;
                                           slower.connectionLine =
                                               "Соединение активно · Задержка ICMP: 87 мс";
                                           test::install(item, sampleMenu(slower));
                                       },
                                       [](TestHost& host, const QString& service) {
                                           return propertyText(host, service, "IconAccessibleDesc");
                                       }},
                    KeptPropertiesCase{"a_host_that_draws_labels",
                                       [](SniStatusItem& item) {
                                           TrayHost host;
                                           host.label = LabelHost::drawsLabel;
                                           item.setHost(host);
                                       },
                                       [](TestHost& host, const QString& service) {
                                           return propertyText(host, service, "XAyatanaLabel");
                                       }}),
    [](const testing::TestParamInfo<KeptPropertiesCase>& param) {
        return std::string(param.param.name);
    });

TEST_F(SniStatusItemTest, ToolTipCarriesTheTitleAndTheTwoStatusLines) {
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    SampleMenu menu;
    menu.isRefreshing = true;
    test::install(item, sampleMenu(menu));
    const SniToolTip tip = host.toolTip(service());
    EXPECT_EQ(tip.iconName, "");
    EXPECT_TRUE(tip.pixmaps.isEmpty());
    EXPECT_EQ(tip.title, QString::fromUtf8("🇩🇪\u200923"));
    EXPECT_EQ(tip.description,
              QString::fromStdString(menu.locationLine + "\n" + menu.connectionLine));
}

struct ToolTipCase {
    ToolTipMarkup markup;
    ExactText text;
};

void PrintTo(const ToolTipCase& c, std::ostream* os) {
    *os << (c.markup == ToolTipMarkup::pango ? "pango_" : "qt_") << c.text.name;
}

std::vector<ToolTipCase> toolTipCases() {
    std::vector<ToolTipCase> cases;
    for (ToolTipMarkup markup : {ToolTipMarkup::pango, ToolTipMarkup::qtAuto}) {
        for (const ExactText& text : test::exactTexts()) {
            cases.push_back({markup, text});
        }
    }
    return cases;
}

class SniExactTextTest : public SniStatusItemTest, public testing::WithParamInterface<ToolTipCase> {
  protected:
    // What the host shows for a field of ToolTip.
    static QString shown(const QString& field) {
        return GetParam().markup == ToolTipMarkup::pango ? test::unescapeXml(field)
                                                         : test::shownByQt(field);
    }
};

// GTK hosts (xfce, waybar, MATE) read markup; Qt hosts (Plasma, LXQt) guess per text. Each gets
// the encoding it reads, and shows the lines as sent.
TEST_P(SniExactTextTest, ReachesTheToolTipExactly) {
    TrayHost tooltipHost;
    tooltipHost.toolTip = GetParam().markup;
    item.setHost(tooltipHost);
    SampleMenu menu;
    menu.locationLine = "🇹🇹  " + GetParam().text.text;
    menu.connectionLine = "Нет соединения " + GetParam().text.text;
    test::install(item, sampleMenu(menu));
    item.setTitle(test::titleOf(GetParam().text.text, " 🟢"));
    const SniToolTip tip = host.toolTip(service());
    EXPECT_EQ(shown(tip.description),
              QString::fromStdString(menu.locationLine + "\n" + menu.connectionLine))
        << tip.description.toStdString();
    EXPECT_EQ(shown(tip.title), QString::fromStdString(GetParam().text.text + " 🟢"))
        << tip.title.toStdString();
}

INSTANTIATE_TEST_SUITE_P(CountryNames, SniExactTextTest, testing::ValuesIn(toolTipCases()),
                         [](const testing::TestParamInfo<ToolTipCase>& param) {
                             return std::string(param.param.markup == ToolTipMarkup::pango
                                                    ? "pango_"
                                                    : "qt_") +
                                    param.param.text.name;
                         });

QImage imageOf(const SniPixmap& pixmap) {
    QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
    const auto* in = reinterpret_cast<const uchar*>(pixmap.bytes.constData());
    for (int y = 0; y < pixmap.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixmap.width; ++x) {
            line[x] = qFromBigEndian<quint32>(in);
            in += 4;
        }
    }
    return image;
}

QImage expectedIcon(const char* indicator, LabelHost host) {
    return renderTitleIcon(presentTitle(test::titleOf("🇩🇪", indicator), host), 48)
        .convertToFormat(QImage::Format_ARGB32);
}

TEST_F(SniStatusItemTest, PutsTheNumberOnTheIconWhereTheHostDrawsNoLabel) {
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    ASSERT_TRUE(received("NewIcon", 1));
    const QVariantMap all = host.itemProperties(service());
    EXPECT_FALSE(all.contains("XAyatanaLabel"));
    EXPECT_FALSE(all.contains("XAyatanaLabelGuide"));
    EXPECT_FALSE(host.itemProperty(service(), "XAyatanaLabel").isValid());
    const QImage onIcon = imageOf(host.iconPixmaps(service()).value(4));
    EXPECT_EQ(onIcon, expectedIcon("\u200923", LabelHost::drawsNoLabel));
    EXPECT_NE(onIcon, expectedIcon("\u200923", LabelHost::drawsLabel)) << "the number is drawn";

    // "No measurement" shows as such on the icon too.
    item.setTitle(test::titleOf("🇩🇪", " ···"));
    ASSERT_TRUE(received("NewIcon", 2));
    EXPECT_EQ(imageOf(host.iconPixmaps(service()).value(4)),
              expectedIcon(" ···", LabelHost::drawsNoLabel));
    test::settle();
    EXPECT_EQ(host.count("XAyatanaNewLabel"), 0);

    // The host turns out to draw labels: the number moves to the label.
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    ASSERT_TRUE(received("NewIcon", 3));
    host.clearSignals();
    item.setHost(labelHost());
    ASSERT_TRUE(received("NewIcon", 1));
    ASSERT_TRUE(received("XAyatanaNewLabel", 1));
    EXPECT_EQ(host.itemProperty(service(), "XAyatanaLabel").toString(), "23");
    EXPECT_EQ(imageOf(host.iconPixmaps(service()).value(4)),
              expectedIcon("\u200923", LabelHost::drawsLabel));

    // And back: the property goes again.
    item.setHost(TrayHost{});
    ASSERT_TRUE(received("NewIcon", 2));
    EXPECT_FALSE(host.itemProperties(service()).contains("XAyatanaLabel"));
}

TEST_F(SniStatusItemTest, DescribesTheIconForScreenReaders) {
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    const QString expected =
        QString::fromUtf8("🇩🇪  Germany; Соединение активно · Задержка ICMP: 23 мс");
    EXPECT_EQ(host.itemProperty(service(), "IconAccessibleDesc").toString(), expected);
    EXPECT_EQ(host.itemProperty(service(), "AttentionAccessibleDesc").toString(), expected);
}

struct ActivateCase {
    const char* hostProcess;
    OnActivate expected;
};

void PrintTo(const ActivateCase& c, std::ostream* os) {
    *os << c.hostProcess;
}

class SniActivateTest : public SniStatusItemTest, public testing::WithParamInterface<ActivateCase> {
  protected:
    QDBusMessage call(const char* method, const QVariantList& arguments) {
        return host.call(service(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                         arguments);
    }
    bool popupShown() { return item.popupMenu() != nullptr && item.popupMenu()->isVisible(); }
};

// MATE and LXQt call Activate on a left click and open nothing; GNOME (double click), xfce and
// waybar open the menu themselves, and a second one must not appear. Plasma opens the item's
// menu on a left click only when Activate fails, so it alone gets an error.
TEST_P(SniActivateTest, OpensTheMenuOnlyWhereTheHostOpensNone) {
    item.setHost(trayHostFor(QString::fromLatin1(GetParam().hostProcess), QString()));
    std::vector<std::pair<MenuAction, MenuEntry>> choices;
    item.setActionHandler(
        [&](MenuAction action, const MenuEntry& entry) { choices.emplace_back(action, entry); });
    test::install(item, sampleMenu());

    EXPECT_EQ(call("SecondaryActivate", {5, 5}).type(), QDBusMessage::ReplyMessage);
    // GNOME's middle click: the Ayatana form first, SecondaryActivate only on UnknownMethod.
    EXPECT_EQ(call("XAyatanaSecondaryActivate", {5u}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(call("NoSuchMethod", {5u}).errorName(), "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(call("Activate", {QStringLiteral("wrong")}).errorName(),
              "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(call("Scroll", {120, QStringLiteral("vertical")}).type(), QDBusMessage::ReplyMessage);
    test::settle(std::chrono::milliseconds(100));
    EXPECT_FALSE(popupShown()) << "a middle click or a scroll opens nothing";

    QCursor::setPos(210, 110);  // where the click left it
    const QDBusMessage answer = call("Activate", {200, 100});
    if (GetParam().expected == OnActivate::refuse) {
        EXPECT_EQ(answer.errorName(), "org.freedesktop.DBus.Error.NotSupported");
    } else {
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    }
    if (GetParam().expected != OnActivate::showMenu) {
        test::settle(std::chrono::milliseconds(200));
        EXPECT_FALSE(popupShown());
        return;
    }
    ASSERT_TRUE(test::waitUntil([&] { return popupShown(); }));
    QMenu& menu = *item.popupMenu();
    EXPECT_EQ(menu.pos(), QPoint(200, 100));
    const QList<QAction*> rows = menu.actions();
    ASSERT_EQ(rows.size(), 9);
    EXPECT_EQ(rows[locationRow]->text(), QString::fromUtf8("🇩🇪  Germany"));

    // A refresh while it is open changes it in place.
    SampleMenu refreshing;
    refreshing.isRefreshing = true;
    test::install(item, sampleMenu(refreshing));
    test::settle(std::chrono::milliseconds(100));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.actions(), rows);
    EXPECT_EQ(rows[refreshRow]->text(), QString::fromUtf8("Обновление…"));

    rows[styleRow]->menu()->actions()[1]->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return choices.size() == 1; }));
    EXPECT_EQ(choices[0].first, MenuAction::selectStyle);
    EXPECT_EQ(choices[0].second.title, "Цвет");
}

INSTANTIATE_TEST_SUITE_P(Hosts, SniActivateTest,
                         testing::Values(ActivateCase{"mate-panel", OnActivate::showMenu},
                                         ActivateCase{"lxqt-panel", OnActivate::showMenu},
                                         ActivateCase{"some-x11-panel", OnActivate::showMenu},
                                         ActivateCase{"gnome-shell", OnActivate::nothing},
                                         ActivateCase{"kded5", OnActivate::refuse},
                                         ActivateCase{"panel-1-systray", OnActivate::nothing},
                                         ActivateCase{"waybar", OnActivate::nothing}),
                         [](const testing::TestParamInfo<ActivateCase>& param) {
                             std::string name = param.param.hostProcess;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// MATE passes 0,25 for an item at x 778 on a top panel: a corner of its applet's window.
TEST_F(SniStatusItemTest, OpensTheMenuAtThePointerWhenTheHostsPointIsNoPlaceOfTheItem) {
    item.setHost(trayHostFor(QStringLiteral("mate-panel"), QString()));
    test::install(item, sampleMenu());
    const auto menuAfterActivate = [&](int x, int y) {
        if (item.popupMenu() != nullptr) {
            item.popupMenu()->hide();
        }
        const QDBusMessage answer = host.call(service(), "/StatusNotifierItem",
                                              "org.kde.StatusNotifierItem", "Activate", {x, y});
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(test::waitUntil(
            [&] { return item.popupMenu() != nullptr && item.popupMenu()->isVisible(); }));
        return item.popupMenu() != nullptr ? item.popupMenu()->pos() : QPoint(-1, -1);
    };
    QCursor::setPos(150, 12);
    ASSERT_EQ(QCursor::pos(), QPoint(150, 12));
    EXPECT_EQ(menuAfterActivate(0, 25), QPoint(150, 12));
    EXPECT_EQ(menuAfterActivate(0, 0), QPoint(150, 12));
    EXPECT_EQ(menuAfterActivate(140, 25), QPoint(140, 25));
}

struct MenuPointCase {
    const char* what;
    QPoint given;
    QPoint pointer;
    QPoint expected;
};

void PrintTo(const MenuPointCase& c, std::ostream* os) {
    *os << c.what;
}

class ActivateMenuPointTest : public testing::TestWithParam<MenuPointCase> {};

TEST_P(ActivateMenuPointTest, TakesTheHostsPointOnlyWhereTheItemCanBe) {
    const MenuPointCase& c = GetParam();
    // Two screens side by side, the second one taller.
    const QList<QRect> screens{QRect(0, 0, 1024, 600), QRect(1024, 0, 1280, 1024)};
    EXPECT_EQ(activateMenuPoint(c.given, c.pointer, screens), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ActivateMenuPointTest,
    testing::Values(MenuPointCase{"the_click_itself", {300, 590}, {300, 590}, {300, 590}},
                    MenuPointCase{"a_corner_of_a_large_item", {808, 536}, {840, 580}, {808, 536}},
                    MenuPointCase{"on_the_second_screen", {2200, 1000}, {2210, 1010}, {2200, 1000}},
                    MenuPointCase{"mates_applet_corner", {0, 25}, {778, 12}, {778, 12}},
                    MenuPointCase{"zero_near_the_pointer", {0, 0}, {10, 8}, {10, 8}},
                    MenuPointCase{"off_every_screen", {1500, 1030}, {1500, 1020}, {1500, 1020}},
                    MenuPointCase{"left_of_the_screens", {-4, 300}, {6, 300}, {6, 300}},
                    MenuPointCase{"far_across_the_panel", {600, 25}, {778, 12}, {778, 12}}),
    [](const testing::TestParamInfo<MenuPointCase>& param) { return param.param.what; });

// A run ended by SIGKILL leaves its icon file behind; the next run removes it, and only it.
TEST(SniLeftoverIconTest, RemovesIconFilesOfEndedRunsOnly) {
    const QString runtime = QProcessEnvironment::systemEnvironment().value("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty());
    const QString folder = runtime + "/tobrel";
    ASSERT_TRUE(QDir().mkpath(folder));

    QProcess ended;
    ended.start("/bin/true", {});
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    QProcess running;
    running.start("/bin/sleep", {"60"});
    ASSERT_TRUE(running.waitForStarted());
    const qint64 runningPid = running.processId();

    const auto make = [&](const QString& name) {
        QFile file(folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write("png");
    };
    const QString leftover = QStringLiteral("icon-%1-3.png").arg(endedPid);
    const QString leftover2 = QStringLiteral("icon-%1-17.png").arg(endedPid);
    const QStringList kept{QStringLiteral("icon-%1-1.png").arg(runningPid),
                           QStringLiteral("icon-%1-1.png").arg(QCoreApplication::applicationPid()),
                           QStringLiteral("icon-%1.png").arg(endedPid),
                           QStringLiteral("icon-%1-2.png.tmp").arg(endedPid),
                           QStringLiteral("notes-%1-2.png").arg(endedPid),
                           QStringLiteral("other.txt")};
    make(leftover);
    make(leftover2);
    for (const QString& name : kept) {
        make(name);
    }
    // Not a regular file of ours: a link (its target must stay) and a folder.
    make("target.png");
    const QString link = QStringLiteral("icon-%1-5.png").arg(endedPid);
    ASSERT_TRUE(QFile::link(folder + "/target.png", folder + "/" + link));
    const QString subfolder = QStringLiteral("icon-%1-6.png").arg(endedPid);
    ASSERT_TRUE(QDir(folder).mkdir(subfolder));
    QString foreign;
    if (::geteuid() == 0) {  // as root, a file of another user can be made
        foreign = QStringLiteral("icon-%1-7.png").arg(endedPid);
        make(foreign);
        ASSERT_EQ(::chown(QFile::encodeName(folder + "/" + foreign).constData(), 65534, 65534), 0);
    }

    TitleIconCache icons{QString()};
    SniStatusItem item(QDBusConnection::sessionBus(), icons);

    EXPECT_FALSE(QFileInfo::exists(folder + "/" + leftover));
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + leftover2));
    for (const QString& name : kept) {
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
    }
    EXPECT_TRUE(QFileInfo(folder + "/" + link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(folder + "/target.png"));
    EXPECT_TRUE(QFileInfo(folder + "/" + subfolder).isDir());
    if (!foreign.isEmpty()) {
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + foreign));
    }
    running.kill();
    running.waitForFinished();
}

}  // namespace
}  // namespace tobrel
