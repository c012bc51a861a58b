/*
 * Puts an SniStatusItem on the session bus and looks at it from the other side, through a TestHost
 * that reads properties, calls methods and records signals as a panel does. A test changes the
 * item through setTitle(), setSummary(), setMenu(), setAttention() or setHost(), waits until a
 * signal count is reached, then reads the properties back. Where a signal must not come,
 * test::settle() gives it time to appear before the count is checked, and clearSignals() starts a
 * new count. Pictures are compared pixel by pixel with renderTitleIcon(). The tests need a session
 * bus, and those that look at icon files need XDG_RUNTIME_DIR.
 */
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
#include <QRegularExpression>
#include <QUrl>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "exact_text.h"
#include "sample_menu.h"
#include "test_host.h"
#include "tests/support/interface_members.h"

namespace tobrel {
namespace {

using namespace test;

// Gives each test one item and one host that listens to it. The members are built in the order
// host, icon cache, item, and destroyed in reverse, so the item goes first while the cache and the
// listening host still exist.
class SniStatusItemTest : public testing::Test {
  protected:
    // Listening starts in the body because the service name comes from the item, the last member
    // to be built.
    SniStatusItemTest() { host.listenTo(item.serviceName()); }

    QString service() const { return item.serviceName(); }

    // Waits until `n` more signals of that name have come, or a while has passed.
    bool received(const QString& name, int n) {
        // The count runs from the last clearSignals(), not from this call, so a test that waits
        // several times passes a running total: 1, then 2, then 3. More signals than asked for
        // also pass; tests that need an exact number check host.count() after settling.
        return test::waitUntil([&] { return host.count(name) >= n; });
    }

    // A host like GNOME's or the Ayatana service: it draws XAyatanaLabel.
    static TrayHost labelHost() {
        TrayHost host;
        // Only the label and the reaction to Activate are set; the other traits stay at the
        // defaults of TrayHost.
        host.label = LabelHost::drawsLabel;
        host.activate = OnActivate::nothing;
        return host;
    }

    TestHost host{QStringLiteral("host")};
    TitleIconCache icons{QString()};
    SniStatusItem item{QDBusConnection::sessionBus(), icons};
};

// Structures arrive as a QDBusArgument that still knows its wire type. For a value Qt has already
// decoded the cast gives an empty argument, so the signature is "", which is how a plain object
// path is told from a structure.
QString signatureOf(const QVariant& value) {
    return value.value<QDBusArgument>().currentSignature();
}

TEST_F(SniStatusItemTest, ExportsTheItemUnderItsProtocolName) {
    ASSERT_TRUE(item.isExported());
    // The process id in the name keeps two running copies of the program apart on the bus.
    EXPECT_EQ(
        service(),
        QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()));

    // One GetAll call, so the checks below look at a single consistent set of properties.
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
    // An unknown name must give an error reply and not an empty value, which a host could take for
    // a real one.
    const QDBusMessage unknown =
        host.call(service(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                  {"org.kde.StatusNotifierItem", "NoSuchThing"});
    EXPECT_EQ(unknown.type(), QDBusMessage::ErrorMessage);
    // The properties are read-only: Set must fail, and the read after it shows that the value did
    // not change in spite of the error.
    const QDBusMessage set = host.call(
        service(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Set",
        {"org.kde.StatusNotifierItem", "Id", QVariant::fromValue(QDBusVariant(QString("x")))});
    EXPECT_EQ(set.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(host.itemProperty(service(), "Id").toString(), "tobrel");
}

// What a property's value is on the wire, as a host reads it from GetAll.
std::string wireType(const QVariant& value) {
    // Structures and arrays of them come undecoded and carry their own signature, such as
    // "a(iiay)" for IconPixmap. Basic values come as Qt types, whose signature is looked up
    // instead: a QString gives "s".
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return value.value<QDBusArgument>().currentSignature().toStdString();
    }
    return QDBusMetaType::typeToSignature(value.metaType());
}

// Writes the properties in the same form as the members read from an interface file, for example
// "property Id s read", so that two sets can be compared directly and the order of the properties
// does not matter.
std::set<std::string> servedProperties(const QVariantMap& all) {
    std::set<std::string> served;
    for (auto it = all.begin(); it != all.end(); ++it) {
        served.insert("property " + it.key().toStdString() + " " + wireType(it.value()) + " read");
    }
    return served;
}

// Drops methods and signals, since GetAll can answer for properties only.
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
    // The reply's first argument is the XML text. value(0) gives an invalid variant if there is
    // none, so a reply without arguments ends as a failed comparison and not as an access out of
    // range.
    const auto introspected = [&](const char* path, const QString& interface) {
        return test::interfaceMembers(
            host.call(service(), path, "org.freedesktop.DBus.Introspectable", "Introspect")
                .arguments()
                .value(0)
                .toString(),
            interface);
    };
    // The order matters: the item starts out with a host that draws no label, so the first pass
    // must run before setHost() is called.
    for (const bool label : {false, true}) {
        if (label) {
            item.setHost(labelHost());
        }
        // The last argument tells the reader whether the label members of the file count, as one
        // file describes both forms of the item.
        const auto file = test::interfaceMembersOfFile(itemFile, itemInterface, label);
        // Guards the comparisons below: a file that could not be read must not be compared as an
        // empty set.
        ASSERT_FALSE(file.empty());
        // This covers methods, signals and properties as declared; the next check covers the
        // properties as really sent, where a value's type could differ from its declaration.
        EXPECT_EQ(introspected("/StatusNotifierItem", itemInterface), file) << label;
        EXPECT_EQ(servedProperties(host.itemProperties(service())), propertiesOf(file)) << label;
    }

    const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
    // The menu has one form whatever the host draws, so it is checked once and without the label
    // choice.
    const auto menuFile = test::interfaceMembersOfFile(
        QStringLiteral(TOBREL_SOURCE_DIR "/platform/sni/com.canonical.dbusmenu.xml"),
        menuInterface);
    ASSERT_FALSE(menuFile.empty());
    EXPECT_EQ(introspected("/MenuBar", menuInterface), menuFile);
    const QDBusMessage menuAll = host.call(service(), "/MenuBar", "org.freedesktop.DBus.Properties",
                                           "GetAll", {menuInterface});
    // The dictionary in the reply is still undecoded and must be cast to a map before its values
    // can be looked at.
    EXPECT_EQ(servedProperties(qdbus_cast<QVariantMap>(menuAll.arguments().value(0))),
              propertiesOf(menuFile));
}

TEST_F(SniStatusItemTest, PublishesIntrospectionForEveryMemberHostsUse) {
    const QDBusMessage introspection = host.call(
        service(), "/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect");
    // The fragments below are searched as literal text, so they also depend on the order and
    // quoting of the attributes: name first, then type.
    const QString xml = introspection.arguments().value(0).toString();
    for (const char* member :
         {"name=\"IconPixmap\" type=\"a(iiay)\"", "name=\"ToolTip\" type=\"(sa(iiay)ss)\"",
          "name=\"IconName\"", "name=\"IconAccessibleDesc\"", "name=\"AttentionAccessibleDesc\"",
          "name=\"ItemIsMenu\"", "name=\"Menu\" type=\"o\"", "<method name=\"Activate\"",
          "<method name=\"ContextMenu\"", "<method name=\"Scroll\"", "<signal name=\"NewIcon\"",
          "<signal name=\"NewToolTip\"", "<signal name=\"NewTitle\"", "<signal name=\"NewStatus\"",
          "name=\"IconThemePath\" type=\"s\"", "<signal name=\"NewIconThemePath\"",
          "org.freedesktop.DBus.Properties"}) {
        EXPECT_TRUE(xml.contains(QLatin1String(member))) << member;
    }
    EXPECT_FALSE(xml.contains(QLatin1String("XAyatanaLabel"))) << "no label for a label-less host";
    EXPECT_FALSE(xml.contains(QLatin1String("XAyatanaNewLabel")));

    // The same exported object now has to describe itself differently; no new item is made.
    item.setHost(labelHost());
    const QString labelXml = host.call(service(), "/StatusNotifierItem",
                                       "org.freedesktop.DBus.Introspectable", "Introspect")
                                 .arguments()
                                 .value(0)
                                 .toString();
    for (const char* member : {"name=\"XAyatanaLabel\" type=\"s\"", "name=\"XAyatanaLabelGuide\"",
                               "<signal name=\"XAyatanaNewLabel\"", "name=\"IconPixmap\""}) {
        // IconPixmap is among the fragments to show that the label members are added to the others
        // and do not replace them.
        EXPECT_TRUE(labelXml.contains(QLatin1String(member))) << member;
    }
    const QDBusMessage menu =
        host.call(service(), "/MenuBar", "org.freedesktop.DBus.Introspectable", "Introspect");
    const QString menuXml = menu.arguments().value(0).toString();
    // The signatures matter as much as the names: "(ia{sv}av)" is one menu node with its id, its
    // properties and its children.
    for (const char* member : {"<method name=\"GetLayout\"", "type=\"(ia{sv}av)\"",
                               "<method name=\"Event\"", "<signal name=\"LayoutUpdated\"",
                               "<signal name=\"ItemsPropertiesUpdated\"", "type=\"a(ia{sv})\""}) {
        EXPECT_TRUE(menuXml.contains(QLatin1String(member))) << member;
    }
}

// Returns a pointer into the given list, or null if no pixmap has that size. It is valid only
// while that list lives and is not changed.
const SniPixmap* pixmapOfSize(const SniPixmapList& pixmaps, int size) {
    for (const SniPixmap& pixmap : pixmaps) {
        if (pixmap.width == size && pixmap.height == size) {
            return &pixmap;
        }
    }
    return nullptr;
}

// Lists the widths in the order sent and checks on the way that each pixmap is square and has four
// bytes per pixel: 48 px needs 48 * 48 * 4 = 9216 bytes.
QList<int> pixmapSizes(const SniPixmapList& pixmaps) {
    QList<int> sizes;
    for (const SniPixmap& pixmap : pixmaps) {
        EXPECT_EQ(pixmap.width, pixmap.height);
        EXPECT_EQ(pixmap.bytes.size(), pixmap.width * pixmap.height * 4);
        sizes.append(pixmap.width);
    }
    return sizes;
}

// Hosts that pick a pixmap take the one of the size they draw (GNOME: the smallest at least
// its size, MATE: the largest at most): every panel size is there, and its double.
TEST_F(SniStatusItemTest, SendsPixmapsAtEveryPanelSizeInNetworkByteOrder) {
    item.setTitle(test::titleOf("🇩🇪", " 🟢"));
    const SniPixmapList pixmaps = host.iconPixmaps(service());
    // The order is part of the check: the sizes come from small to large.
    EXPECT_EQ(pixmapSizes(pixmaps), (QList<int>{16, 18, 20, 22, 24, 32, 44, 48}));

    // The 48 px picture, pixel by pixel: bytes A, R, G, B whatever the machine's byte order.
    const QImage expected =
        renderTitleIcon(presentTitle(test::titleOf("🇩🇪", " 🟢"), LabelHost::drawsNoLabel), 48);
    const SniPixmap* large = pixmapOfSize(pixmaps, 48);
    // Must stop the test here, because the pointer is used on the next line.
    ASSERT_NE(large, nullptr);
    const QByteArray& bytes = large->bytes;
    // Rows follow each other without padding. Pixel (24, 20), channel 0 is byte (20 * 48 + 24) * 4
    // = 3936. The cast is needed where char is signed: an alpha of 255 would otherwise read as -1.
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
    // These two fixed values keep the comparison above honest: if both the sent and the expected
    // picture were blank, the loop would pass and one of these would not.
    EXPECT_EQ(at(0, 0, 0), 0) << "the corner above the flag is transparent";
    EXPECT_EQ(at(24, 20, 0), 255) << "the middle of the flag is opaque";
}

// Turns a received pixmap back into a QImage that can be compared with a rendered one. The bytes
// are copied, so the result does not depend on the pixmap afterwards.
QImage imageOf(const SniPixmap& pixmap) {
    QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
    const auto* in = reinterpret_cast<const uchar*>(pixmap.bytes.constData());
    for (int y = 0; y < pixmap.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixmap.width; ++x) {
            // The bytes FF 10 20 30 become the number 0xFF102030 on any machine, which is the
            // layout of a QRgb: alpha, red, green, blue from the top byte down.
            line[x] = qFromBigEndian<quint32>(in);
            in += 4;
        }
    }
    return image;
}

// The index a GTK or KDE icon loader reads: [section] -> key -> value.
std::map<QString, std::map<QString, QString>> readIndex(const QString& path) {
    QFile file(path);
    // ASSERT cannot be used in a function that returns a value. A file that does not open records
    // a failure here and gives an empty index.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    std::map<QString, std::map<QString, QString>> index;
    QString section;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // "[Icon Theme]" has 12 characters; taking 10 from position 1 leaves "Icon Theme".
            section = line.mid(1, line.size() - 2);
        } else if (line.contains(u'=')) {
            // The value is everything after the first `=`, so one that contains another `=` stays
            // whole. Lines that are neither a header nor a pair, such as empty ones, are passed
            // over.
            index[section][line.section(u'=', 0, 0)] = line.section(u'=', 1);
        }
    }
    return index;
}

// One folder of the icon theme, by its path below hicolor. Its pictures have size times scale
// pixels: "22x22@2/apps" is size 22 at scale 2, so 44 pixels.
struct ThemeEntry {
    QString folder;
    int size;
    int scale;
};

// What a host that looks the name up finds: every folder the index lists, Fixed (no host
// scales a picture of the size it asked for), each with NAME.png of exactly its pixels.
std::vector<ThemeEntry> themeEntries(const QString& themePath) {
    const auto index = readIndex(themePath + "/hicolor/index.theme");
    // Reports a missing section by name. at() below then throws, and googletest counts the
    // exception as a failure of the test.
    EXPECT_TRUE(index.count("Icon Theme"));
    std::vector<ThemeEntry> entries;
    for (const QString& folder : index.at("Icon Theme").at("Directories").split(u',')) {
        const auto& section = index.at(folder);
        EXPECT_EQ(section.at("Type"), "Fixed") << folder.toStdString();
        // The key may be left out of an index, and the scale is then 1.
        const int scale = section.count("Scale") ? section.at("Scale").toInt() : 1;
        entries.push_back({folder, section.at("Size").toInt(), scale});
    }
    return entries;
}

TEST_F(SniStatusItemTest, OffersANamedPictureInItsOwnIconThemeAtEverySize) {
    const StatusTitle shown = test::titleOf("🇩🇪", "\u2009890");
    item.setTitle(shown);
    // The item must have announced the picture before the host asks for its name, as in a real
    // panel.
    ASSERT_TRUE(received("NewIcon", 1));
    const QString name = host.itemProperty(service(), "IconName").toString();
    const QString theme = host.itemProperty(service(), "IconThemePath").toString();
    EXPECT_TRUE(QRegularExpression("^tobrel-[0-9a-f]{16}$").match(name).hasMatch())
        << name.toStdString();
    const QString runtime = QProcessEnvironment::systemEnvironment().value("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty());
    // The process id in the path keeps the pictures of two running copies apart.
    EXPECT_EQ(
        theme,
        QStringLiteral("%1/tobrel/%2/icons").arg(runtime).arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(received("NewIconThemePath", 1));

    const auto entries = themeEntries(theme);
    QList<QString> folders;
    const SniPixmapList pixmaps = host.iconPixmaps(service());
    for (const ThemeEntry& entry : entries) {
        SCOPED_TRACE(entry.folder.toStdString());
        folders.append(entry.folder);
        const int pixels = entry.size * entry.scale;
        // A file that is missing or cannot be decoded gives a null image of size 0 by 0, which the
        // next assertion catches.
        const QImage file(QStringLiteral("%1/hicolor/%2/%3.png").arg(theme, entry.folder, name));
        ASSERT_EQ(file.size(), QSize(pixels, pixels));
        EXPECT_EQ(file.convertToFormat(QImage::Format_ARGB32),
                  renderTitleIcon(presentTitle(shown, LabelHost::drawsNoLabel), pixels));
        // The theme and the pixmaps do not have to offer the same sizes. Where both have one, the
        // pictures must be equal, so that the user sees the same whichever of the two a host
        // reads.
        if (const SniPixmap* pixmap = pixmapOfSize(pixmaps, pixels)) {
            EXPECT_EQ(imageOf(*pixmap), file.convertToFormat(QImage::Format_ARGB32));
        }
    }
    // The panel sizes, and those at twice the scale as hosts name them.
    for (const char* needed : {"16x16/apps", "22x22/apps", "24x24/apps", "32x32/apps", "48x48/apps",
                               "16x16@2/apps", "22x22@2/apps", "24x24@2/apps"}) {
        EXPECT_TRUE(folders.contains(QString::fromLatin1(needed))) << needed;
    }
}

// A host keeps a picture by its name (GNOME's extension, Plasma's loader): a new picture has a
// new name, the same one again its old name, and its files are not written again.
TEST_F(SniStatusItemTest, NamesEachPictureAfterItsPixels) {
    item.setTitle(test::titleOf("🇩🇪", "\u200942"));
    const QString first = item.iconName();
    // One folder stands for the others here; what matters is whether this file is left alone.
    const QString file = item.iconThemePath() + "/hicolor/22x22/apps/" + first + ".png";
    // The word struct is required, since the function stat() hides the type of the same name.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);

    item.setTitle(test::titleOf("🇩🇪", "\u200943"));
    const QString second = item.iconName();
    EXPECT_NE(second, first);
    EXPECT_TRUE(QFileInfo::exists(file)) << "a host may still be loading the one before";

    ::usleep(20000);  // a rewrite would show in the file's times
    item.setTitle(test::titleOf("🇩🇪", "\u200942"));
    // The name depends on the picture alone and not on how many came before it.
    EXPECT_EQ(item.iconName(), first);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    // Two ways of rewriting are covered: a new file renamed over the old one would have another
    // inode, and writing into the old one would change its modification time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // The label goes beside the flag where the host draws it: the picture is the flag alone, one
    // for every number.
    item.setHost(labelHost());
    const QString flagOnly = item.iconName();
    EXPECT_NE(flagOnly, first);
    // The number goes from 42 to 43, but the picture now holds just the flag, so its pixels and
    // therefore its name stay the same.
    item.setTitle(test::titleOf("🇩🇪", "\u200943"));
    EXPECT_EQ(item.iconName(), flagOnly);
}

// GNOME's extension loads a picture in a thread, a while after NewIcon: one announced a moment
// ago must still be whole when the next ones have come, and the folder must not grow without
// end.
TEST_F(SniStatusItemTest, KeepsRecentPicturesForHostsStillLoadingThem) {
    QStringList announced;
    // The numbers 10 to 19 give ten different pictures without a pause, as a host that loads
    // slowly would meet them.
    for (int ms = 10; ms < 20; ++ms) {
        item.setTitle(test::titleOf("🇩🇪", "\u2009" + std::to_string(ms)));
        ASSERT_FALSE(item.iconName().isEmpty());
        ASSERT_FALSE(announced.contains(item.iconName())) << "each picture gets its own name";
        announced.append(item.iconName());
    }
    // Ten titles must bring ten signals: quick changes are not merged into one.
    ASSERT_TRUE(received("NewIcon", static_cast<int>(announced.size())));
    EXPECT_EQ(host.itemProperty(service(), "IconName").toString(), announced.back());

    const auto kept = static_cast<qsizetype>(IconThemeFolder::keptPictures);
    // These two limits make the loop below meaningful: at least two pictures are kept, and fewer
    // than were announced, so both the kept and the removed case occur.
    ASSERT_GE(kept, 2);
    ASSERT_LT(kept, announced.size());
    const QString theme = item.iconThemePath();
    for (const ThemeEntry& entry : themeEntries(theme)) {
        const QDir folder(theme + "/hicolor/" + entry.folder);
        // Hidden files are listed too, so that a temporary file whose name begins with a dot would
        // be counted.
        const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(files.size(), kept) << entry.folder.toStdString() << ": no temporary files";
        for (qsizetype i = 0; i < announced.size(); ++i) {
            // If four of the ten were kept, the indexes 6 to 9 would have to be there and 0 to 5
            // gone.
            const bool recent = i >= announced.size() - kept;
            EXPECT_EQ(files.contains(announced[i] + ".png"), recent)
                << entry.folder.toStdString() << " " << announced[i].toStdString();
        }
    }
}

// Uses no fixture, because the item has to be destroyed in the middle of the test and not after
// it.
TEST(SniIconFileTest, RemovesItsIconThemeWhenGone) {
    TitleIconCache icons{QString()};
    QString theme;
    {
        SniStatusItem item(QDBusConnection::sessionBus(), icons);
        // Three flags put several pictures into the folder, so removing the current one alone
        // would not be enough.
        for (const char* flag : {"🇩🇪", "🇫🇷", "🇮🇹"}) {
            item.setTitle(test::titleOf(flag, " 🟢"));
        }
        // The path is copied out, since the item can no longer be asked after the scope ends.
        theme = item.iconThemePath();
        ASSERT_TRUE(QFileInfo::exists(theme + "/hicolor/index.theme"));
    }
    EXPECT_FALSE(QFileInfo::exists(theme));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(theme).path())) << "the process's folder";
}

// Enlightenment takes the largest size of a theme folder and reads pixmaps with green and blue
// swapped, but a picture at the top of IconThemePath it loads as it is: it gets a folder of
// pictures of the 29 px it draws, and pixmaps only up to that size.
TEST_F(SniStatusItemTest, OffersEnlightenmentAFolderOfItsOwnSize) {
    const StatusTitle shown = test::titleOf("🇩🇪", "\u20091234");
    item.setTitle(shown);
    // Taken before the host changes: the special folder is named after this path, and the item
    // must return to it at the end.
    const QString theme = item.iconThemePath();
    ASSERT_FALSE(theme.isEmpty());
    // The title has already sent signals; from here on only those of the host change count.
    host.clearSignals();
    item.setHost(trayHostFor(QStringLiteral("enlightenment"), QString()));
    ASSERT_TRUE(received("NewIcon", 1));
    EXPECT_TRUE(received("NewIconThemePath", 1));
    const QVariantMap all = host.itemProperties(service());
    const QString name = all.value("IconName").toString();
    const QString folder = all.value("IconThemePath").toString();
    EXPECT_TRUE(QRegularExpression("^tobrel-[0-9a-f]{16}$").match(name).hasMatch());
    // The folder stands beside the theme and not inside it, so a search of the one does not meet
    // the other.
    EXPECT_EQ(folder, theme + "-29");
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{name + ".png"})
        << "nothing but pictures: no size folder for it to take instead";
    const QImage file(folder + "/" + name + ".png");
    // The four digits are drawn at 29 px directly and not scaled from a neighbouring size.
    EXPECT_EQ(file.convertToFormat(QImage::Format_ARGB32),
              renderTitleIcon(presentTitle(shown, LabelHost::drawsNoLabel), 29));
    const QList<int> sizes = pixmapSizes(host.iconPixmaps(service()));
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), 29);

    // Another host: the theme again.
    item.setHost(TrayHost{});
    // The second NewIcon since the signals were cleared; the first came with the change to
    // Enlightenment.
    ASSERT_TRUE(received("NewIcon", 2));
    EXPECT_EQ(host.itemProperty(service(), "IconThemePath").toString(), theme);
    // The sizes are sent in ascending order, so the last one is the largest: the limit of 29 is
    // lifted again.
    EXPECT_EQ(pixmapSizes(host.iconPixmaps(service())).back(), 48);
}

// Plasma's icon loader reads a name through the system's hicolor index, which has no 44 px
// folder, and shrinks the 48 px picture at twice the scale; from pixmaps it takes the one of its
// size: it gets pixmaps only, and no file is written for it.
TEST_F(SniStatusItemTest, OffersPlasmaPixmapsOnly) {
    // Set before the first title, so that no picture has been written for another host by the time
    // the folder is looked for below.
    item.setHost(trayHostFor(QStringLiteral("kded5"), QString()));
    const StatusTitle shown = test::titleOf("🇩🇪", "\u2009890");
    item.setTitle(shown);
    ASSERT_TRUE(received("NewIcon", 1));
    const QVariantMap all = host.itemProperties(service());
    // With an empty name and an empty path the host has nothing to look up and must take the
    // pixmaps.
    EXPECT_EQ(all.value("IconName").toString(), "");
    EXPECT_EQ(all.value("IconThemePath").toString(), "");
    const SniPixmapList pixmaps = host.iconPixmaps(service());
    EXPECT_EQ(pixmapSizes(pixmaps), (QList<int>{16, 18, 20, 22, 24, 32, 44, 48}));
    EXPECT_EQ(imageOf(*pixmapOfSize(pixmaps, 44)),
              renderTitleIcon(presentTitle(shown, LabelHost::drawsNoLabel), 44));
    const QString runtime = QProcessEnvironment::systemEnvironment().value("XDG_RUNTIME_DIR");
    // The path is put together by hand because the item reports none for this host.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("%1/tobrel/%2/icons/hicolor/22x22/apps")
                                       .arg(runtime)
                                       .arg(QCoreApplication::applicationPid())))
        << "nothing written for a host that reads none of it";
}

TEST_F(SniStatusItemTest, LabelsEveryIndicator) {
    item.setHost(labelHost());
    struct Case {
        const char* indicator;
        const char* label;
    };
    // Counts up with the cases, since the signals are not cleared between them and received()
    // compares totals.
    int signalsSoFar = 0;
    // Neighbouring cases have different labels on purpose: an unchanged label sends no signal, and
    // the wait would run out. The last case shows that an emptied label is announced as well.
    for (const Case& c : {Case{"\u200923", "23"}, Case{" ···", "···"}, Case{" 🟢", "🟢"},
                          Case{"\u20091234", "1234"}, Case{" 🚀", "🚀"}, Case{"", ""}}) {
        SCOPED_TRACE(c.indicator);
        item.setTitle(test::titleOf("🇩🇪", c.indicator));
        ASSERT_TRUE(received("XAyatanaNewLabel", ++signalsSoFar));
        EXPECT_EQ(host.itemProperty(service(), "XAyatanaLabel").toString(),
                  QString::fromUtf8(c.label));
        // Later matches overwrite earlier ones, so this ends with the newest label signal and not
        // with the first.
        const test::ReceivedSignal last = [&] {
            test::ReceivedSignal s;
            for (const auto& r : host.receivedSignals()) {
                if (r.name == "XAyatanaNewLabel") {
                    s = r;
                }
            }
            return s;
        }();
        // The signal carries the label itself, and some hosts may use it without reading the
        // property, so both must agree.
        EXPECT_EQ(last.arguments.value(0).toString(), QString::fromUtf8(c.label));
        // The guide is a sample text by which a host reserves room. It stays at four digits
        // whatever the label, so the width does not follow each new number.
        EXPECT_EQ(last.arguments.value(1).toString(), "0000");
    }
}

// The Ayatana service's client drops and re-adds the whole entry whenever the label turns
// empty or comes back, and xfce4-indicator-plugin logs GTK criticals each time: there the label
// never turns empty, and a title without an indicator sends a zero-width space and no guide.
TEST_F(SniStatusItemTest, NeverEmptiesTheLabelForTheIndicatorService) {
    struct Case {
        const char* process;
        const char* indicator;
        const char* label;
        const char* guide;
    };
    const char* const ayatana = "ayatana-indicator-application-service";
    const char* const zeroWidth = "\u200b";
    // The cases run one after another on the same item, so the order is part of the test: the
    // third goes from a glyph to no indicator, the very step at which the label would turn empty,
    // and the fourth comes back from it. The GNOME rows show that another host does get an empty
    // label.
    const Case cases[] = {
        {ayatana, "\u200923", "23", "0000"}, {ayatana, " 🟢", "🟢", "0000"},
        {ayatana, "", zeroWidth, ""},        {ayatana, "\u20091234", "1234", "0000"},
        {ayatana, " 🚀", "🚀", "0000"},        {"indicator-application-service", "", zeroWidth, ""},
        {"gnome-shell", "", "", "0000"},     {"gnome-shell", "\u200923", "23", "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.process) + " " + c.indicator);
        TrayHost shown = labelHost();
        // The other traits are the same in all cases, so the process name alone makes the
        // difference.
        shown.process = QString::fromUtf8(c.process);
        item.setHost(shown);
        item.setTitle(test::titleOf("🇩🇪", c.indicator));
        // No count to wait for here: a change of host or title may leave the label as it was and
        // send nothing.
        test::settle();
        const QVariantMap all = host.itemProperties(service());
        EXPECT_EQ(all.value("XAyatanaLabel").toString(), QString::fromUtf8(c.label));
        EXPECT_EQ(all.value("XAyatanaLabelGuide").toString(), QString::fromUtf8(c.guide));
        // label() is the item's own view and stays empty without an indicator. The zero-width
        // space exists only in what is sent to the host.
        EXPECT_EQ(item.label().isEmpty(),
                  QString::fromUtf8(c.label) == zeroWidth || QString::fromUtf8(c.label).isEmpty())
            << "what the item shows is unchanged";
        for (const auto& r : host.receivedSignals()) {
            if (r.name == "XAyatanaNewLabel" && shown.process == ayatana) {
                EXPECT_FALSE(r.arguments.value(0).toString().isEmpty()) << "an emptied label";
            }
        }
        // Keeps the label signals of one case from being judged under the process name of the
        // next.
        host.clearSignals();
    }
}

TEST_F(SniStatusItemTest, SignalsOnlyWhatChanged) {
    item.setHost(labelHost());
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    // Two tooltips are expected, one for the title and one for the summary that install() sends
    // before the menu.
    ASSERT_TRUE(received("NewToolTip", 2));
    test::settle();
    // Cleared only after settling, or a late signal of the setup would be counted against the
    // unchanged values below.
    host.clearSignals();

    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    test::settle();
    // Repeating the same title, summary and menu must be silent, because a signal makes hosts read
    // the item again.
    EXPECT_TRUE(host.receivedSignals().isEmpty());

    // Only the connection line changes: a new tooltip, a menu update, nothing else.
    SampleMenu slower;
    slower.connectionLine = "Соединение активно · Задержка ICMP: 87 мс";
    test::install(item, sampleMenu(slower));
    ASSERT_TRUE(received("ItemsPropertiesUpdated", 1));
    test::settle();
    EXPECT_EQ(host.count("NewToolTip"), 1);
    // The two are NewToolTip and ItemsPropertiesUpdated. LayoutUpdated must be absent, since a row
    // changed its text but the rows are the same.
    EXPECT_EQ(host.receivedSignals().size(), 2);

    // The style switch from a number to a dot: the dot is the new label, the icon (the flag)
    // stays; a new tooltip title.
    host.clearSignals();
    item.setTitle(test::titleOf("🇩🇪", " 🟢"));
    ASSERT_TRUE(received("NewToolTip", 1));
    test::settle();
    EXPECT_EQ(host.count("NewIcon"), 0);
    EXPECT_EQ(host.count("XAyatanaNewLabel"), 1);
    EXPECT_EQ(host.count("NewTitle"), 0);
    EXPECT_EQ(host.count("NewStatus"), 0);
    // The total catches signals that are not named above: just the label and the tooltip may be
    // announced.
    EXPECT_EQ(host.receivedSignals().size(), 2);

    host.clearSignals();
    item.setTitle(test::titleOf("🇩🇪", " 🟢"));
    test::settle();
    EXPECT_TRUE(host.receivedSignals().isEmpty()) << "the same label is not sent again";
}

// The properties are kept from one read to the next until something changes; each kind of
// change must reach the read that follows it, however many reads came before.
struct KeptPropertiesCase {
    // Also becomes part of the test's name, where googletest allows letters, digits and
    // underscores only.
    const char* name;
    std::function<void(SniStatusItem&)> change;
    // What a host reads of the property that must change, comparable.
    std::function<QByteArray(TestHost&, const QString&)> read;
};

// Without this googletest would print the bytes of the struct, function objects included. It is
// found through the namespace of its argument, so it has to stay beside the type.
void PrintTo(const KeptPropertiesCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the item and host from the fixture and adds one kind of change per test, together with the
// read that must show it.
class SniKeptPropertiesTest : public SniStatusItemTest,
                              public testing::WithParamInterface<KeptPropertiesCase> {};

TEST_P(SniKeptPropertiesTest, AChangeReachesTheNextRead) {
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    test::settle();
    // This read makes the item build the value, so the change has a kept one to replace.
    const QByteArray before = GetParam().read(host, service());
    EXPECT_EQ(GetParam().read(host, service()), before) << "read twice, the same";
    ASSERT_FALSE(host.itemProperties(service()).isEmpty());  // the whole set, kept as well
    // The change is made on this thread at once; the next read must see it.
    GetParam().change(item);
    const QByteArray after = GetParam().read(host, service());
    // propertyText() gives an empty text for a failed read. Without this check an error would
    // count as a changed value in the comparison below.
    EXPECT_FALSE(after.isEmpty()) << "the read failed";
    EXPECT_NE(after, before) << "still reads as before the change";
}

// Joins the pixels of all sizes, so a difference in one of them is enough to show.
QByteArray pixmapBytes(TestHost& host, const QString& service) {
    QByteArray all;
    for (const SniPixmap& pixmap : host.iconPixmaps(service)) {
        all += pixmap.bytes;
    }
    return all;
}

QByteArray toolTipText(TestHost& host, const QString& service) {
    const SniToolTip tip = host.toolTip(service);
    // The separator keeps title and description apart: text that moved from one to the other would
    // still be seen as a change.
    return (tip.title + u'|' + tip.description).toUtf8();
}

QByteArray propertyText(TestHost& host, const QString& service, const char* name) {
    const QDBusMessage reply =
        host.call(service, QStringLiteral("/StatusNotifierItem"),
                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                  {QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(name)});
    // Two kinds of failure are told apart. An unknown property is a proper answer, since the label
    // does not exist for some hosts, and reads as "(none)"; another error reads as empty, which
    // the test treats as a failed read.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownProperty")
                   ? QByteArray("(none)")
                   : QByteArray();
    }
    // Get wraps its answer in a D-Bus variant, which has to be opened before the text can be
    // taken.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString().toUtf8();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SniKeptPropertiesTest,
    testing::Values(KeptPropertiesCase{"another_flag",
                                       [](SniStatusItem& item) {
                                           // The number stays 23 while the flag changes, so the
                                           // pixels can differ through the flag alone.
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
                                           // Changes the summary as well as the menu row. The
                                           // spoken description is made of the two summary lines,
                                           // so that is where the change must show.
                                           test::install(item, sampleMenu(slower));
                                       },
                                       [](TestHost& host, const QString& service) {
                                           return propertyText(host, service, "IconAccessibleDesc");
                                       }},
                    KeptPropertiesCase{"a_host_that_draws_labels",
                                       [](SniStatusItem& item) {
                                           TrayHost host;
                                           host.label = LabelHost::drawsLabel;
                                           // Before this change the label property does not exist
                                           // and reads as "(none)"; afterwards it reads "23".
                                           item.setHost(host);
                                       },
                                       [](TestHost& host, const QString& service) {
                                           return propertyText(host, service, "XAyatanaLabel");
                                       }}),
    [](const testing::TestParamInfo<KeptPropertiesCase>& param) {
        // The name of the case replaces the running index, so a failure tells which change was
        // missed.
        return std::string(param.param.name);
    });

TEST_F(SniStatusItemTest, ToolTipCarriesTheTitleAndTheTwoStatusLines) {
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    SampleMenu menu;
    // A refresh changes the refresh row alone; the tooltip must still show the location and
    // connection lines.
    menu.isRefreshing = true;
    test::install(item, sampleMenu(menu));
    const SniToolTip tip = host.toolTip(service());
    // The summary made from a sample menu has no history, so there is no graph to send as the
    // tooltip's icon.
    EXPECT_EQ(tip.iconName, "");
    EXPECT_TRUE(tip.pixmaps.isEmpty());
    EXPECT_EQ(tip.title, QString::fromUtf8("🇩🇪\u200923"));
    EXPECT_EQ(tip.description,
              QString::fromStdString(menu.locationLine + "\n" + menu.connectionLine));
}

// Serves both as a reason for attention and as the warning line of a summary. It is not plain
// ASCII, so it also shows that the text reaches the host unharmed.
const std::string kMismatch = "\u26A0\uFE0F IPv6 \u2014 другая страна: 🇳🇱  Netherlands";

// Does for a list already in hand what pixmapBytes() does with a fresh read, so that pictures
// taken at different moments can be compared.
QByteArray pixelsOf(const SniPixmapList& pixmaps) {
    QByteArray all;
    for (const SniPixmap& pixmap : pixmaps) {
        all += pixmap.bytes;
    }
    return all;
}

// Every host of the matrix must see it: the status and the attention icon for those that go by
// them, the icon itself for those that know neither (MATE, XEmbed trays), and xfce's way of
// re-reading only on NewAttentionIcon.
TEST_F(SniStatusItemTest, AttentionMarksTheIconAndTheStatusUntilItEnds) {
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    // Kept for the end of the test, where the icon must come back to exactly these pixels.
    const SniPixmapList plain = host.iconPixmaps(service());
    const QString plainFile = host.itemProperty(service(), "IconName").toString();
    test::settle();
    host.clearSignals();

    item.setAttention(kMismatch);
    ASSERT_TRUE(received("NewStatus", 1));
    test::settle();
    // Exactly one of each: setting attention must not announce the same change twice.
    EXPECT_EQ(host.count("NewIcon"), 1);
    EXPECT_EQ(host.count("NewAttentionIcon"), 1);
    ASSERT_EQ(host.count("NewStatus"), 1);
    for (const auto& signal : host.receivedSignals()) {
        if (signal.name == "NewStatus") {
            EXPECT_EQ(signal.arguments.value(0).toString(), "NeedsAttention");
        }
    }
    QVariantMap all = host.itemProperties(service());
    EXPECT_EQ(all.value("Status").toString(), "NeedsAttention");
    EXPECT_EQ(all.value("AttentionAccessibleDesc").toString(), QString::fromStdString(kMismatch));
    const SniPixmapList marked = host.iconPixmaps(service());
    // Equal counts first, so that a difference in the joined pixels comes from the pictures and
    // not from a missing size.
    ASSERT_EQ(marked.size(), plain.size());
    EXPECT_NE(pixelsOf(marked), pixelsOf(plain)) << "the icon itself carries no sign";
    // A single property arrives as an undecoded argument, hence the cast to a pixmap list. The
    // attention icon must equal the marked icon, so hosts that read one or the other show the
    // same.
    const QVariant attention = host.itemProperty(service(), "AttentionIconPixmap");
    EXPECT_EQ(pixelsOf(qdbus_cast<SniPixmapList>(attention.value<QDBusArgument>())),
              pixelsOf(marked));
    const QString markedFile = all.value("IconName").toString();
    // The sign changes the pixels, so the marked picture needs a name of its own; under the old
    // name a host could go on showing the kept one.
    EXPECT_NE(markedFile, plainFile);
    EXPECT_EQ(all.value("AttentionIconName").toString(), markedFile);
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("%1/hicolor/22x22/apps/%2.png")
                                      .arg(all.value("IconThemePath").toString(), markedFile)));

    // Asked again for the same reason: nothing to tell.
    host.clearSignals();
    item.setAttention(kMismatch);
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::settle();
    EXPECT_TRUE(host.receivedSignals().isEmpty());

    // A new number while it lasts: hosts that show the attention icon re-read it only when told.
    item.setTitle(test::titleOf("🇩🇪", "\u200987"));
    ASSERT_TRUE(received("NewAttentionIcon", 1));
    test::settle();
    EXPECT_EQ(host.count("NewIcon"), 1);
    // The status was NeedsAttention before and still is, so it is not announced again.
    EXPECT_EQ(host.count("NewStatus"), 0);
    EXPECT_EQ(pixelsOf(qdbus_cast<SniPixmapList>(
                  host.itemProperty(service(), "AttentionIconPixmap").value<QDBusArgument>())),
              pixelsOf(host.iconPixmaps(service())));
    // Back to 23, as the last comparison is with the picture taken at that number.
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::settle();
    host.clearSignals();

    // An empty reason ends the attention.
    item.setAttention("");
    ASSERT_TRUE(received("NewStatus", 1));
    test::settle();
    EXPECT_EQ(host.count("NewAttentionIcon"), 1);
    // The last signal must be NewStatus: the icons are announced first, the status after them.
    EXPECT_EQ(host.receivedSignals().back().arguments.value(0).toString(), "Active");
    all = host.itemProperties(service());
    EXPECT_EQ(all.value("Status").toString(), "Active");
    EXPECT_EQ(all.value("AttentionIconName").toString(), "");
    EXPECT_TRUE(qdbus_cast<SniPixmapList>(all.value("AttentionIconPixmap").value<QDBusArgument>())
                    .isEmpty())
        << "xfce would keep showing an attention picture it is still offered";
    EXPECT_EQ(pixelsOf(host.iconPixmaps(service())), pixelsOf(plain));
}

TEST_F(SniStatusItemTest, AttentionBeforeTheFirstTitleWaitsForIt) {
    item.setAttention(kMismatch);
    // The status does not wait for a title, although the marked picture has to.
    EXPECT_EQ(host.itemProperty(service(), "Status").toString(), "NeedsAttention");
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    const SniPixmapList marked = host.iconPixmaps(service());
    item.setAttention("");
    // The pictures before and after the end differ, which shows that the one drawn at the first
    // title did carry the sign.
    EXPECT_NE(pixelsOf(host.iconPixmaps(service())), pixelsOf(marked));
}

TEST_F(SniStatusItemTest, WhereALabelIsDrawnItCarriesTheSignToo) {
    item.setHost(labelHost());
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::settle();
    host.clearSignals();
    item.setAttention(kMismatch);
    ASSERT_TRUE(received("XAyatanaNewLabel", 1));
    // The sign, one space and the label: "23" becomes "⚠ 23".
    EXPECT_EQ(host.itemProperty(service(), "XAyatanaLabel").toString(), QString::fromUtf8("⚠ 23"));
    // A glyph is drawn in the label too, and the sign stays in front of it.
    item.setTitle(test::titleOf("🇩🇪", " 🟢"));
    EXPECT_EQ(host.itemProperty(service(), "XAyatanaLabel").toString(),
              QString::fromUtf8("⚠ 🟢"));
    // Just the sign goes; the glyph set in the meantime stays, and the label does not fall back to
    // the older number.
    item.setAttention("");
    EXPECT_EQ(host.itemProperty(service(), "XAyatanaLabel").toString(), QString::fromUtf8("🟢"));
}

TEST_F(SniStatusItemTest, TheSecondaryActivationReachesItsHandlerInEitherForm) {
    int activations = 0;
    item.setSecondaryActivationHandler([&] { ++activations; });
    // Goes over the bus and not to the item directly, since the matching of methods and argument
    // types is what is tested.
    const auto call = [&](const char* method, const QVariantList& arguments) {
        return host.call(service(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                         arguments);
    };
    EXPECT_EQ(call("SecondaryActivate", {5, 5}).type(), QDBusMessage::ReplyMessage);
    // The Ayatana form takes one unsigned number where the other takes two signed ones. D-Bus
    // matches methods by signature, so the `u` in 5u is needed.
    EXPECT_EQ(call("XAyatanaSecondaryActivate", {5u}).type(), QDBusMessage::ReplyMessage);
    // The handler may run after the reply has gone out, so the count is awaited.
    EXPECT_TRUE(test::waitUntil([&] { return activations == 2; }));
    // The wrong signature is not a middle click.
    EXPECT_EQ(call("SecondaryActivate", {QStringLiteral("x")}).errorName(),
              "org.freedesktop.DBus.Error.UnknownMethod");
    // Time for a wrong third activation to arrive; without it the count could be right merely
    // because it was read too early.
    test::settle(std::chrono::milliseconds(100));
    EXPECT_EQ(activations, 2);
}

// Makes a history in which every tenth check failed: of 30 checks these are the indexes 9, 19 and
// 29. One more check adds a bar at the end and leaves the earlier ones as they were, which lets
// tests grow the history step by step.
StatusSummary summaryWithHistory(std::size_t checks, std::string warning = {}) {
    StatusSummary summary{
        "🇩🇪  Germany", "Соединение активно · Задержка ICMP: 23 мс", std::move(warning), {}};
    for (std::size_t index = 0; index < checks; ++index) {
        summary.history.push_back(index % 10 == 9 ? HistoryBar{1.0, HistoryBar::Tone::failed}
                                                  : HistoryBar{0.25, HistoryBar::Tone::good});
    }
    return summary;
}

TEST_F(SniStatusItemTest, TheToolTipCarriesTheHistoryAsItsIconAndTheWarningAsALine) {
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    item.setSummary(summaryWithHistory(30, kMismatch));
    const SniToolTip tip = host.toolTip(service());
    // Must hold before the loop, which uses the same index for the pixmaps and for the list of
    // sizes.
    ASSERT_EQ(tip.pixmaps.size(), static_cast<qsizetype>(std::size(SniStatusItem::graphIconSizes)));
    for (qsizetype i = 0; i < tip.pixmaps.size(); ++i) {
        EXPECT_EQ(tip.pixmaps[i].width, SniStatusItem::graphIconSizes[i]);
        EXPECT_EQ(tip.pixmaps[i].height, SniStatusItem::graphIconSizes[i]);
        EXPECT_EQ(tip.pixmaps[i].bytes.size(), tip.pixmaps[i].width * tip.pixmaps[i].height * 4);
    }
    // The warning comes as a third line below the location and the connection.
    EXPECT_EQ(tip.description,
              QString::fromStdString("🇩🇪  Germany\nСоединение активно · Задержка ICMP: 23 мс\n" +
                                     kMismatch));
    EXPECT_FALSE(tip.description.contains(QLatin1String("<img")))
        << "only hosts that draw images in the text get one";

    // A new check alone is not signalled (every signal makes hosts read everything again), yet
    // the next read has it; a new text is signalled.
    test::settle();
    host.clearSignals();
    // The same texts with one check more: the graph is the only thing that differs.
    item.setSummary(summaryWithHistory(31, kMismatch));
    test::settle();
    EXPECT_EQ(host.count("NewToolTip"), 0);
    const SniPixmapList moved = host.toolTip(service()).pixmaps;
    EXPECT_NE(pixelsOf(moved), pixelsOf(tip.pixmaps));
    // A second read without a change in between must give the same graph again.
    EXPECT_EQ(pixelsOf(host.toolTip(service()).pixmaps), pixelsOf(moved)) << "drawn again";
    StatusSummary slower = summaryWithHistory(32, kMismatch);
    // The connection line differs now, so this time there is text to announce and not just a
    // further bar.
    slower.connection = "Соединение активно · Задержка ICMP: 87 мс";
    item.setSummary(slower);
    ASSERT_TRUE(received("NewToolTip", 1));
}

// Plasma's tray shows the tooltip's texts but not its icon; it draws an <img> in a subtitle of
// rich text, from a file, and keeps pictures by name.
TEST_F(SniStatusItemTest, PlasmaGetsTheGraphAsAPictureInTheTextFromAFreshFile) {
    item.setHost(trayHostFor(QStringLiteral("plasmashell"), QString()));
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    item.setSummary(summaryWithHistory(240));
    const SniToolTip first = host.toolTip(service());
    // The trailing `$` requires the picture to be the last thing in the text. The group catches
    // the file URL, so that the file itself can be opened.
    const QRegularExpression image(
        QStringLiteral("<br><img src=\"(file://[^\"]+)\" width=\"240\" height=\"48\">$"));
    const QRegularExpressionMatch match = image.match(first.description);
    ASSERT_TRUE(match.hasMatch()) << first.description.toStdString();
    // The text holds a URL, which has to be turned into a path before the file system can use it.
    const QString path = QUrl(match.captured(1)).toLocalFile();
    const QImage picture(path);
    ASSERT_FALSE(picture.isNull()) << path.toStdString();
    // The file must have the size the tag states, or the host would scale the picture.
    EXPECT_EQ(picture.size(), QSize(240, 48));
    // The lines before the picture read as they are.
    EXPECT_EQ(test::shownByQt(first.description.left(match.capturedStart(0))),
              QString::fromUtf8("🇩🇪  Germany\nСоединение активно · Задержка ICMP: 23 мс"));

    // Reading again draws nothing new; a new check gives a new file, and old ones go.
    EXPECT_EQ(host.toolTip(service()).description, first.description);
    QStringList files{path};
    // Four more checks, 241 to 244, give five files with the first one. Each summary is read at
    // once, because the next one would replace it.
    for (std::size_t checks = 241; checks < 245; ++checks) {
        item.setSummary(summaryWithHistory(checks));
        const QString next =
            QUrl(image.match(host.toolTip(service()).description).captured(1)).toLocalFile();
        // A name used before would let the host show the picture it has kept under it.
        EXPECT_FALSE(files.contains(next));
        files.append(next);
    }
    // The oldest of the five must be gone and the two newest still there. How long those in
    // between last is left open.
    EXPECT_FALSE(QFileInfo::exists(files[0]));
    EXPECT_TRUE(QFileInfo::exists(files.back()));
    EXPECT_TRUE(QFileInfo::exists(files[files.size() - 2])) << "a host may still be loading it";
}

struct ToolTipCase {
    ToolTipMarkup markup;
    ExactText text;
};

void PrintTo(const ToolTipCase& c, std::ostream* os) {
    *os << (c.markup == ToolTipMarkup::pango ? "pango_" : "qt_") << c.text.name;
}

// Pairs both kinds of markup with each of the texts, so a text that survives one encoding is also
// tried in the other.
std::vector<ToolTipCase> toolTipCases() {
    std::vector<ToolTipCase> cases;
    for (ToolTipMarkup markup : {ToolTipMarkup::pango, ToolTipMarkup::qtAuto}) {
        for (const ExactText& text : test::exactTexts()) {
            cases.push_back({markup, text});
        }
    }
    return cases;
}

// Runs one text through the tooltip for one kind of host and reads the result as that host would,
// so the test can compare what is shown and not how it is encoded.
class SniExactTextTest : public SniStatusItemTest, public testing::WithParamInterface<ToolTipCase> {
  protected:
    // What the host shows for a field of ToolTip.
    static QString shown(const QString& field) {
        // A Pango host undoes the XML escapes. A Qt host first decides whether the text is rich,
        // which shownByQt() stands for.
        return GetParam().markup == ToolTipMarkup::pango ? test::unescapeXml(field)
                                                         : test::shownByQt(field);
    }
};

// GTK hosts (xfce, waybar, MATE) read markup; Qt hosts (Plasma, LXQt) guess per text. Each gets
// the encoding it reads, and shows the lines as sent.
TEST_P(SniExactTextTest, ReachesTheToolTipExactly) {
    TrayHost tooltipHost;
    // The one trait that matters here; the rest stay at their defaults.
    tooltipHost.toolTip = GetParam().markup;
    item.setHost(tooltipHost);
    SampleMenu menu;
    // The text goes into both lines and into the title, because the title and the description are
    // separate fields of the tooltip.
    menu.locationLine = "🇹🇹  " + GetParam().text.text;
    menu.connectionLine = "Нет соединения " + GetParam().text.text;
    test::install(item, sampleMenu(menu));
    // The text takes the place of the flag, which is how a string of one's choice gets into the
    // title.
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
                             // Every text occurs once for each markup, so the prefix is needed to
                             // keep the test names unique.
                             return std::string(param.param.markup == ToolTipMarkup::pango
                                                    ? "pango_"
                                                    : "qt_") +
                                    param.param.text.name;
                         });

// The picture of the German flag with this indicator at 48 px, as drawn for that kind of host. The
// format is the one imageOf() gives, as images of different formats do not compare equal.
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
    // Asking for the label by name must fail as well, not just leave it out of the full list.
    EXPECT_FALSE(host.itemProperty(service(), "XAyatanaLabel").isValid());
    // The list is a temporary that lives to the end of this statement, and imageOf() copies the
    // pixels, so the pointer from pixmapOfSize() is not used after the list is gone.
    const QImage onIcon = imageOf(*pixmapOfSize(host.iconPixmaps(service()), 48));
    EXPECT_EQ(onIcon, expectedIcon("\u200923", LabelHost::drawsNoLabel));
    // Shows that the two kinds of host get different pictures; without this the check above would
    // not prove that the number is there.
    EXPECT_NE(onIcon, expectedIcon("\u200923", LabelHost::drawsLabel)) << "the number is drawn";

    // "No measurement" shows as such on the icon too.
    item.setTitle(test::titleOf("🇩🇪", " ···"));
    ASSERT_TRUE(received("NewIcon", 2));
    EXPECT_EQ(imageOf(*pixmapOfSize(host.iconPixmaps(service()), 48)),
              expectedIcon(" ···", LabelHost::drawsNoLabel));
    test::settle();
    // A host that draws no label must not be told of one, although the title has changed twice.
    EXPECT_EQ(host.count("XAyatanaNewLabel"), 0);

    // The host turns out to draw labels: the number moves to the label.
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    // The third NewIcon of this test; the signals have not been cleared so far.
    ASSERT_TRUE(received("NewIcon", 3));
    host.clearSignals();
    item.setHost(labelHost());
    ASSERT_TRUE(received("NewIcon", 1));
    ASSERT_TRUE(received("XAyatanaNewLabel", 1));
    EXPECT_EQ(host.itemProperty(service(), "XAyatanaLabel").toString(), "23");
    // The picture loses the number at the moment the label takes it over, so it is not shown
    // twice.
    EXPECT_EQ(imageOf(*pixmapOfSize(host.iconPixmaps(service()), 48)),
              expectedIcon("\u200923", LabelHost::drawsLabel));

    // And back: the property goes again.
    item.setHost(TrayHost{});
    ASSERT_TRUE(received("NewIcon", 2));
    EXPECT_FALSE(host.itemProperties(service()).contains("XAyatanaLabel"));
}

TEST_F(SniStatusItemTest, DescribesTheIconForScreenReaders) {
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    // The two summary lines joined by a semicolon and a space, not by the line break that the
    // tooltip uses.
    const QString expected =
        QString::fromUtf8("🇩🇪  Germany; Соединение активно · Задержка ICMP: 23 мс");
    EXPECT_EQ(host.itemProperty(service(), "IconAccessibleDesc").toString(), expected);
    // Without a reason for attention both descriptions are the same; the attention test shows the
    // second one replaced by the reason.
    EXPECT_EQ(host.itemProperty(service(), "AttentionAccessibleDesc").toString(), expected);
}

struct ActivateCase {
    const char* hostProcess;
    OnActivate expected;
};

void PrintTo(const ActivateCase& c, std::ostream* os) {
    *os << c.hostProcess;
}

// Adds to the fixture a call to the item's own interface and a look at its popup, for one host
// process per test.
class SniActivateTest : public SniStatusItemTest, public testing::WithParamInterface<ActivateCase> {
  protected:
    QDBusMessage call(const char* method, const QVariantList& arguments) {
        return host.call(service(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                         arguments);
    }
    // The popup may not exist yet, so the null check comes first.
    bool popupShown() { return item.popupMenu() != nullptr && item.popupMenu()->isVisible(); }
};

// MATE and LXQt call Activate on a left click and open nothing; GNOME (double click), xfce and
// waybar open the menu themselves, and a second one must not appear. Plasma opens the item's
// menu on a left click only when Activate fails, so it alone gets an error.
TEST_P(SniActivateTest, OpensTheMenuOnlyWhereTheHostOpensNone) {
    // The traits follow from the process name, so this also tests how trayHostFor() sorts the
    // hosts.
    item.setHost(trayHostFor(QString::fromLatin1(GetParam().hostProcess), QString()));
    std::vector<std::pair<MenuAction, MenuEntry>> choices;
    item.setActionHandler(
        [&](MenuAction action, const MenuEntry& entry) { choices.emplace_back(action, entry); });
    test::install(item, sampleMenu());

    EXPECT_EQ(call("SecondaryActivate", {5, 5}).type(), QDBusMessage::ReplyMessage);
    // GNOME's middle click: the Ayatana form first, SecondaryActivate only on UnknownMethod.
    EXPECT_EQ(call("XAyatanaSecondaryActivate", {5u}).type(), QDBusMessage::ReplyMessage);
    // An unknown method must be refused by exactly this error, as GNOME goes by it to choose
    // between the two forms of the middle click.
    EXPECT_EQ(call("NoSuchMethod", {5u}).errorName(), "org.freedesktop.DBus.Error.UnknownMethod");
    // The name is right but a text stands where two numbers belong, so it counts as an unknown
    // method and must not open the menu.
    EXPECT_EQ(call("Activate", {QStringLiteral("wrong")}).errorName(),
              "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(call("Scroll", {120, QStringLiteral("vertical")}).type(), QDBusMessage::ReplyMessage);
    test::settle(std::chrono::milliseconds(100));
    EXPECT_FALSE(popupShown()) << "a middle click or a scroll opens nothing";

    // Ten pixels away from the point given to Activate in both directions, so the position check
    // below can tell which of the two was used.
    QCursor::setPos(210, 110);  // where the click left it
    const QDBusMessage answer = call("Activate", {200, 100});
    // The refusal must be an error reply; an ordinary answer would leave Plasma's left click
    // without a menu.
    if (GetParam().expected == OnActivate::refuse) {
        EXPECT_EQ(answer.errorName(), "org.freedesktop.DBus.Error.NotSupported");
    } else {
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    }
    if (GetParam().expected != OnActivate::showMenu) {
        // Time for a menu to appear by mistake, since it would open after the reply.
        test::settle(std::chrono::milliseconds(200));
        EXPECT_FALSE(popupShown());
        return;
    }
    ASSERT_TRUE(test::waitUntil([&] { return popupShown(); }));
    QMenu& menu = *item.popupMenu();
    // The host's point wins over the pointer at (210, 110), as it is close to it.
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
    // The same actions in the same order: the open popup was updated and not filled anew.
    EXPECT_EQ(menu.actions(), rows);
    EXPECT_EQ(rows[refreshRow]->text(), QString::fromUtf8("Обновление…"));

    // A choice in the popup must reach the handler that was set on the item, just as one made
    // through the host's own menu would.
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
                             // Test names may not contain a hyphen, so "mate-panel" becomes
                             // "mate_panel".
                             std::string name = param.param.hostProcess;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// MATE passes 0,25 for an item at x 778 on a top panel: a corner of its applet's window.
TEST_F(SniStatusItemTest, OpensTheMenuAtThePointerWhenTheHostsPointIsNoPlaceOfTheItem) {
    item.setHost(trayHostFor(QStringLiteral("mate-panel"), QString()));
    test::install(item, sampleMenu());
    const auto menuAfterActivate = [&](int x, int y) {
        // Hides the popup of the round before; otherwise the wait below would be satisfied by it,
        // at its old place.
        if (item.popupMenu() != nullptr) {
            item.popupMenu()->hide();
        }
        const QDBusMessage answer = host.call(service(), "/StatusNotifierItem",
                                              "org.kde.StatusNotifierItem", "Activate", {x, y});
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(test::waitUntil(
            [&] { return item.popupMenu() != nullptr && item.popupMenu()->isVisible(); }));
        // The fallback is a point none of the checks expects, so a missing popup fails the
        // comparison and does not crash the test.
        return item.popupMenu() != nullptr ? item.popupMenu()->pos() : QPoint(-1, -1);
    };
    QCursor::setPos(150, 12);
    // Stops the test if the display did not move the pointer, as the positions below are worked
    // out from it.
    ASSERT_EQ(QCursor::pos(), QPoint(150, 12));
    EXPECT_EQ(menuAfterActivate(0, 25), QPoint(150, 12));
    EXPECT_EQ(menuAfterActivate(0, 0), QPoint(150, 12));
    // Ten pixels across and thirteen down from the pointer, so this point is believed, while (0,
    // 25) lies 150 pixels to the left and is not.
    EXPECT_EQ(menuAfterActivate(140, 25), QPoint(140, 25));
}

// One call of activateMenuPoint(): the point the host gave, where the pointer is, and where the
// menu must open.
struct MenuPointCase {
    const char* what;
    QPoint given;
    QPoint pointer;
    QPoint expected;
};

void PrintTo(const MenuPointCase& c, std::ostream* os) {
    *os << c.what;
}

// Tests the choice of the point as a plain function, with screens made up for the purpose, so no
// bus or second monitor is needed.
class ActivateMenuPointTest : public testing::TestWithParam<MenuPointCase> {};

TEST_P(ActivateMenuPointTest, TakesTheHostsPointOnlyWhereTheItemCanBe) {
    const MenuPointCase& c = GetParam();
    // Two screens side by side, the second one taller.
    const QList<QRect> screens{QRect(0, 0, 1024, 600), QRect(1024, 0, 1280, 1024)};
    // The second screen covers x from 1024 to 2303 and y from 0 to 1023. So (2200, 1000) lies on
    // it, while (1500, 1030) lies below it and the pointer is taken.
    EXPECT_EQ(activateMenuPoint(c.given, c.pointer, screens), c.expected);
}

// The first three points are kept, up to 44 pixels from the pointer. The others fall back to it:
// (600, 25) is on a screen but 178 pixels away, (-4, 300) is near but on no screen, and (0, 0) is
// refused although it is both near and on a screen.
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

    // A program that ends at once supplies a process id that belonged to a real process and is
    // free again.
    QProcess ended;
    ended.start("/bin/true", {});
    ASSERT_TRUE(ended.waitForStarted());
    // Read before waitForFinished(), because QProcess gives 0 once the process has ended.
    const qint64 endedPid = ended.processId();
    // Also collects the ended process, so that its id no longer counts as existing.
    ASSERT_TRUE(ended.waitForFinished());
    // Lives long enough to be running while the item is made, and so stands for another copy of
    // the program.
    QProcess running;
    running.start("/bin/sleep", {"60"});
    ASSERT_TRUE(running.waitForStarted());
    const qint64 runningPid = running.processId();

    // The content does not matter, as these files are judged by name, kind and owner.
    const auto make = [&](const QString& name) {
        QFile file(folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write("png");
    };
    // The names have the form icon-PID-NUMBER.png. Two leftovers, with numbers of one and two
    // digits, show that more than one file is removed.
    const QString leftover = QStringLiteral("icon-%1-3.png").arg(endedPid);
    const QString leftover2 = QStringLiteral("icon-%1-17.png").arg(endedPid);
    // Each name misses the pattern or the condition in one way: the process still runs, it is this
    // very process, the number is missing, something follows the ending, the beginning differs, or
    // nothing fits at all.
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
    // The link's own name fits the pattern, so just its kind protects it.
    ASSERT_TRUE(QFile::link(folder + "/target.png", folder + "/" + link));
    const QString subfolder = QStringLiteral("icon-%1-6.png").arg(endedPid);
    ASSERT_TRUE(QDir(folder).mkdir(subfolder));
    // Stays empty without root rights, and the check at the end is then skipped.
    QString foreign;
    if (::geteuid() == 0) {  // as root, a file of another user can be made
        foreign = QStringLiteral("icon-%1-7.png").arg(endedPid);
        make(foreign);
        ASSERT_EQ(::chown(QFile::encodeName(folder + "/" + foreign).constData(), 65534, 65534), 0);
    }

    TitleIconCache icons{QString()};
    // Making the item is what starts the removal, so the files had to be in place before this
    // line.
    SniStatusItem item(QDBusConnection::sessionBus(), icons);

    EXPECT_FALSE(QFileInfo::exists(folder + "/" + leftover));
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + leftover2));
    for (const QString& name : kept) {
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
    }
    // exists() would follow the link and speak of its target, so the link itself is asked for here
    // and the target on the next line.
    EXPECT_TRUE(QFileInfo(folder + "/" + link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(folder + "/target.png"));
    EXPECT_TRUE(QFileInfo(folder + "/" + subfolder).isDir());
    if (!foreign.isEmpty()) {
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + foreign));
    }
    running.kill();
    // Waits for the end, since a QProcess must not be destroyed while its program still runs.
    running.waitForFinished();
}

}  // namespace
}  // namespace tobrel
