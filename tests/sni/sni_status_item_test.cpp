#include "platform/sni/sni_status_item.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcessEnvironment>

#include "exact_text.h"
#include "sample_menu.h"
#include "test_host.h"

namespace tobrel {
namespace {

using test::ExactText;
using test::sampleMenu;
using test::SampleMenu;
using test::TestHost;

class SniStatusItemTest : public testing::Test {
  protected:
    SniStatusItemTest() { host.listenTo(item.serviceName()); }

    QString service() const { return item.serviceName(); }

    // Waits until `n` more signals of that name have come, or a while has passed.
    bool received(const QString& name, int n) {
        return test::waitUntil([&] { return host.count(name) >= n; });
    }

    TestHost host{QStringLiteral("host")};
    SniStatusItem item{QDBusConnection::sessionBus()};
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
    EXPECT_EQ(all.value("XAyatanaLabelGuide").toString(), "0000");
    // Hosts reject an item whose complex properties have the wrong wire type.
    EXPECT_EQ(signatureOf(all.value("IconPixmap")), "a(iiay)");
    EXPECT_EQ(signatureOf(all.value("ToolTip")), "(sa(iiay)ss)");

    // The menu is the item; a host that activates anyway is told to open the menu.
    const QDBusMessage activate = host.call(service(), "/StatusNotifierItem",
                                            "org.kde.StatusNotifierItem", "Activate", {0, 0});
    EXPECT_EQ(activate.type(), QDBusMessage::ErrorMessage);
}

TEST_F(SniStatusItemTest, PublishesIntrospectionForEveryMemberHostsUse) {
    const QDBusMessage introspection = host.call(
        service(), "/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect");
    const QString xml = introspection.arguments().value(0).toString();
    for (const char* member :
         {"name=\"IconPixmap\" type=\"a(iiay)\"", "name=\"ToolTip\" type=\"(sa(iiay)ss)\"",
          "name=\"IconName\"", "name=\"XAyatanaLabel\"", "name=\"XAyatanaLabelGuide\"",
          "name=\"ItemIsMenu\"", "name=\"Menu\" type=\"o\"", "<method name=\"Activate\"",
          "<method name=\"ContextMenu\"", "<method name=\"Scroll\"", "<signal name=\"NewIcon\"",
          "<signal name=\"NewToolTip\"", "<signal name=\"NewTitle\"", "<signal name=\"NewStatus\"",
          "<signal name=\"XAyatanaNewLabel\""}) {
        EXPECT_TRUE(xml.contains(QLatin1String(member))) << member;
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
    item.setTitle("🇩🇪", " 🟢");
    const SniPixmapList pixmaps = host.iconPixmaps(service());
    ASSERT_EQ(pixmaps.size(), 5);
    const QList<int> sizes{16, 22, 24, 32, 48};
    for (qsizetype i = 0; i < pixmaps.size(); ++i) {
        EXPECT_EQ(pixmaps[i].width, sizes[i]);
        EXPECT_EQ(pixmaps[i].height, sizes[i]);
        EXPECT_EQ(pixmaps[i].bytes.size(), sizes[i] * sizes[i] * 4);
    }

    // The 48 px picture, pixel by pixel: bytes A, R, G, B whatever the machine's byte order.
    const QImage expected = renderTitleIcon(presentTitle("🇩🇪", " 🟢", LabelHost::drawsLabel), 48);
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
    item.setTitle("🇩🇪", "\u200923");
    ASSERT_TRUE(received("NewIcon", 1));
    const QString first = host.itemProperty(service(), "IconName").toString();
    const QString runtime = QProcessEnvironment::systemEnvironment().value("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty());
    EXPECT_TRUE(first.startsWith(runtime + "/tobrel/")) << first.toStdString();
    EXPECT_TRUE(QFileInfo(first).isAbsolute());
    EXPECT_EQ(QImage(first).size(), QSize(48, 48));

    // A new number keeps the same picture: same file, no NewIcon.
    item.setTitle("🇩🇪", "\u200924");
    ASSERT_TRUE(received("XAyatanaNewLabel", 2));
    EXPECT_EQ(host.count("NewIcon"), 1);
    EXPECT_EQ(host.itemProperty(service(), "IconName").toString(), first);

    item.setTitle("🇫🇷", "\u200924");
    ASSERT_TRUE(received("NewIcon", 2));
    const QString second = host.itemProperty(service(), "IconName").toString();
    EXPECT_NE(second, first);
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_FALSE(QFileInfo::exists(first)) << "the old picture is removed";
    EXPECT_EQ(QDir(runtime + "/tobrel").entryList(QDir::Files).size(), 1);
}

TEST_F(SniStatusItemTest, LabelsOnlyTextualIndicators) {
    struct Case {
        const char* indicator;
        const char* label;
    };
    int signalsSoFar = 0;
    for (const Case& c : {Case{"\u200923", "23"}, Case{" ···", "···"}, Case{" 🟢", ""},
                          Case{"\u20091234", "1234"}, Case{" 🚀", ""}}) {
        SCOPED_TRACE(c.indicator);
        item.setTitle("🇩🇪", c.indicator);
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

TEST_F(SniStatusItemTest, SignalsOnlyWhatChanged) {
    item.setTitle("🇩🇪", "\u200923");
    item.setMenu(sampleMenu());
    ASSERT_TRUE(received("NewToolTip", 2));
    test::settle();
    host.clearSignals();

    item.setTitle("🇩🇪", "\u200923");
    item.setMenu(sampleMenu());
    test::settle();
    EXPECT_TRUE(host.receivedSignals().isEmpty());

    // Only the connection line changes: a new tooltip, a menu update, nothing else.
    SampleMenu slower;
    slower.connectionLine = "Соединение активно · Задержка ICMP: 87 мс";
    item.setMenu(sampleMenu(slower));
    ASSERT_TRUE(received("ItemsPropertiesUpdated", 1));
    test::settle();
    EXPECT_EQ(host.count("NewToolTip"), 1);
    EXPECT_EQ(host.receivedSignals().size(), 2);

    // The style switch from a number to a dot: new icon, label emptied, new tooltip title.
    host.clearSignals();
    item.setTitle("🇩🇪", " 🟢");
    ASSERT_TRUE(received("NewToolTip", 1));
    test::settle();
    EXPECT_EQ(host.count("NewIcon"), 1);
    EXPECT_EQ(host.count("XAyatanaNewLabel"), 1);
    EXPECT_EQ(host.count("NewTitle"), 0);
    EXPECT_EQ(host.count("NewStatus"), 0);
    EXPECT_EQ(host.receivedSignals().size(), 3);

    host.clearSignals();
    item.setTitle("🇩🇪", " 🚀");
    ASSERT_TRUE(received("NewToolTip", 1));
    test::settle();
    EXPECT_EQ(host.count("XAyatanaNewLabel"), 0) << "the label was empty and stays empty";
}

TEST_F(SniStatusItemTest, ToolTipCarriesTheTitleAndTheTwoStatusLines) {
    item.setTitle("🇩🇪", "\u200923");
    SampleMenu menu;
    menu.isRefreshing = true;
    item.setMenu(sampleMenu(menu));
    const SniToolTip tip = host.toolTip(service());
    EXPECT_EQ(tip.iconName, "");
    EXPECT_TRUE(tip.pixmaps.isEmpty());
    EXPECT_EQ(tip.title, QString::fromUtf8("🇩🇪\u200923"));
    EXPECT_EQ(tip.description,
              QString::fromStdString(menu.locationLine + "\n" + menu.connectionLine));
}

class SniExactTextTest : public SniStatusItemTest, public testing::WithParamInterface<ExactText> {};

TEST_P(SniExactTextTest, ReachesTheToolTipExactly) {
    const QString text = QString::fromStdString(GetParam().text);
    SampleMenu menu;
    menu.locationLine = "🇹🇹  " + GetParam().text;
    menu.connectionLine = "Нет соединения " + GetParam().text;
    item.setMenu(sampleMenu(menu));
    const SniToolTip tip = host.toolTip(service());
    EXPECT_EQ(test::unescapeXml(tip.description),
              QString::fromStdString(menu.locationLine + "\n" + menu.connectionLine));
}

INSTANTIATE_TEST_SUITE_P(CountryNames, SniExactTextTest, testing::ValuesIn(test::exactTexts()),
                         [](const testing::TestParamInfo<ExactText>& param) {
                             return param.param.name;
                         });

}  // namespace
}  // namespace tobrel
