#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <QString>
#include <QXmlStreamReader>

namespace tobrel::test {

// Country names as the geolocation service may send them; each must reach the screen as is.
struct ExactText {
    std::string name;
    std::string text;
};

inline void PrintTo(const ExactText& c, std::ostream* os) {
    *os << c.name;
}

inline std::vector<ExactText> exactTexts() {
    return {
        {"ampersand", "Trinidad & Tobago"},
        {"underscore", "Saint_Martin"},
        {"double_underscore", "a__b_"},
        {"markup", "<b>x</b>"},
        {"entities", "&amp; &lt;"},
        {"hebrew", "ישראל"},
        {"arabic", "الإمارات العربية المتحدة"},
        {"long_name", std::string(190, 'x') + "Ωmega_&<b>"},
    };
}

// What a markup-reading host shows for a text field.
inline QString unescapeXml(const QString& markup) {
    QXmlStreamReader reader(QStringLiteral("<r>") + markup + QStringLiteral("</r>"));
    reader.readNextStartElement();
    return reader.readElementText(QXmlStreamReader::IncludeChildElements);
}

// What a dbusmenu host shows for a label: `__` is a literal `_`, a lone `_` marks an access key.
inline QString shownLabel(const QString& label) {
    QString shown;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] == u'_') {
            if (i + 1 < label.size() && label[i + 1] == u'_') {
                shown += u'_';
                ++i;
            }
            continue;
        }
        shown += label[i];
    }
    return shown;
}

}  // namespace tobrel::test
