#include "platform/sni/tool_tip_text.h"

#include <QTextDocument>

namespace tobrel {

namespace {

// What g_markup_escape_text does.
QString pangoEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
            case u'&':
                out += QLatin1String("&amp;");
                break;
            case u'<':
                out += QLatin1String("&lt;");
                break;
            case u'>':
                out += QLatin1String("&gt;");
                break;
            case u'"':
                out += QLatin1String("&quot;");
                break;
            case u'\'':
                out += QLatin1String("&#39;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Qt hosts decide per text: plain text is shown as it is, but a text whose first line looks
// like HTML is rendered as rich text (QToolTip) or Qt Quick's styled text (Plasma). Such a text
// goes as escaped markup that both render alike: entities, <br> for line breaks, &nbsp; for
// each space after the first of a run, and an empty <b></b> in front so the escaped text is
// still taken for rich text.
QString qtEscaped(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QString out = QStringLiteral("<b></b>");
    QChar previous;
    for (QChar c : text) {
        switch (c.unicode()) {
            case u'&':
                out += QLatin1String("&amp;");
                break;
            case u'<':
                out += QLatin1String("&lt;");
                break;
            case u'>':
                out += QLatin1String("&gt;");
                break;
            case u'"':
                out += QLatin1String("&quot;");
                break;
            case u'\n':
                out += QLatin1String("<br>");
                break;
            case u' ':
                out += previous == u' ' || previous == u'\n' || previous.isNull()
                           ? QStringLiteral("&nbsp;")
                           : QStringLiteral(" ");
                break;
            default:
                out += c;
        }
        previous = c;
    }
    return out;
}

}  // namespace

QString toolTipText(const QString& text, ToolTipMarkup markup) {
    return markup == ToolTipMarkup::pango ? pangoEscaped(text) : qtEscaped(text);
}

}  // namespace tobrel
