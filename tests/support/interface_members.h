#pragma once

// The members of a D-Bus interface as its introspection XML lists them, for tests that hold an
// object's answer against the XML file in the tree: "property NAME TYPE access", "method NAME
// (in types) (out types)", "signal NAME (types)". Annotations are left out.

#include <set>
#include <string>

#include <QFile>
#include <QString>
#include <QXmlStreamReader>

namespace tobrel::test {

inline std::set<std::string> interfaceMembers(const QString& xml, const QString& interface) {
    std::set<std::string> members;
    QXmlStreamReader reader(xml);
    bool inside = false;
    std::string current;
    std::string in;
    std::string out;
    while (!reader.atEnd()) {
        reader.readNext();
        const QString element = reader.name().toString();
        const auto attribute = [&](const char* name) {
            return reader.attributes().value(QString::fromLatin1(name)).toString().toStdString();
        };
        if (reader.isStartElement()) {
            if (element == QLatin1String("interface")) {
                inside = reader.attributes().value(QStringLiteral("name")) == interface;
            } else if (inside && element == QLatin1String("property")) {
                members.insert("property " + attribute("name") + " " + attribute("type") + " " +
                               attribute("access"));
            } else if (inside &&
                       (element == QLatin1String("method") || element == QLatin1String("signal"))) {
                current = element.toStdString() + " " + attribute("name");
                in.clear();
                out.clear();
            } else if (inside && element == QLatin1String("arg") && !current.empty()) {
                (attribute("direction") == "out" ? out : in) += attribute("type");
            }
        } else if (reader.isEndElement()) {
            if (element == QLatin1String("interface")) {
                inside = false;
            } else if (inside &&
                       (element == QLatin1String("method") || element == QLatin1String("signal"))) {
                members.insert(current + " (" + in + ") (" + out + ")");
                current.clear();
            }
        }
    }
    return members;
}

// The same, read from an XML file of the tree; `withLabel` false leaves out the members
// annotated org.tobrel.LabelHostsOnly.
inline std::set<std::string> interfaceMembersOfFile(const QString& path, const QString& interface,
                                                    bool withLabel = true) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString xml = QString::fromUtf8(file.readAll());
    std::set<std::string> members = interfaceMembers(xml, interface);
    if (!withLabel) {
        // The annotated elements, found as the reader found the others.
        QXmlStreamReader reader(xml);
        std::string current;
        std::string type;
        while (!reader.atEnd()) {
            reader.readNext();
            const QString element = reader.name().toString();
            if (reader.isStartElement() &&
                (element == QLatin1String("property") || element == QLatin1String("signal"))) {
                current =
                    reader.attributes().value(QStringLiteral("name")).toString().toStdString();
                type = element.toStdString();
            } else if (reader.isStartElement() && element == QLatin1String("annotation") &&
                       reader.attributes().value(QStringLiteral("name")) ==
                           QLatin1String("org.tobrel.LabelHostsOnly")) {
                std::erase_if(members, [&](const std::string& member) {
                    return member.rfind(type + " " + current + " ", 0) == 0;
                });
            }
        }
    }
    return members;
}

}  // namespace tobrel::test
