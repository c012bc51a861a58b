#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <QString>
#include <QTextDocument>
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
        {"quotes", "Côte d'Ivoire \"CI\""},
        {"escaped_tag", "&lt;b&gt;"},
        {"spaces", "two  spaces"},
        {"bosnia", "Bosnia & Herzegovina"},
    };
}

// What a markup-reading host shows for a text field.
inline QString unescapeXml(const QString& markup) {
    QXmlStreamReader reader(QStringLiteral("<r>") + markup + QStringLiteral("</r>"));
    reader.readNextStartElement();
    return reader.readElementText(QXmlStreamReader::IncludeChildElements);
}

// What a Qt host (Plasma's tooltip subtitle, LXQt's QToolTip) shows for a text: rich text when
// Qt::mightBeRichText says so, else the text itself.
inline QString shownByQt(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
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
