#include "platform/sni/tool_tip_text.h"

#include <QTextDocument>

namespace tobrel {

namespace {

// The entity for a character both markups reserve, or nothing. Pango (like
// g_markup_escape_text) also escapes the apostrophe; Qt's rich text has no need to.
const char* entityFor(QChar c, bool apostrophe) {
    switch (c.unicode()) {
        case u'&':
            return "&amp;";
        case u'<':
            return "&lt;";
        case u'>':
            return "&gt;";
        case u'"':
            return "&quot;";
        case u'\'':
            return apostrophe ? "&#39;" : nullptr;
        default:
            return nullptr;
    }
}

QString pangoEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (const char* entity = entityFor(c, true)) {
            out += QLatin1String(entity);
        } else {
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
QString qtEscaped(const QString& text, bool alwaysRich = false) {
    if (!alwaysRich && !Qt::mightBeRichText(text)) {
        return text;
    }
    QString out = QStringLiteral("<b></b>");
    QChar previous;
    for (QChar c : text) {
        if (const char* entity = entityFor(c, false)) {
            out += QLatin1String(entity);
        } else if (c == u'\n') {
            out += QLatin1String("<br>");
        } else if (c == u' ') {
            const bool runOrLineStart = previous == u' ' || previous == u'\n' || previous.isNull();
            out += runOrLineStart ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
        } else {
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

QString toolTipTextWithImage(const QString& text, const QString& imageUrl, QSize size) {
    // The URL is ours (a file in our runtime folder), yet escaped like any attribute value.
    return qtEscaped(text, true) + QStringLiteral("<br><img src=\"%1\" width=\"%2\" height=\"%3\">")
                                       .arg(imageUrl.toHtmlEscaped())
                                       .arg(size.width())
                                       .arg(size.height());
}

}  // namespace tobrel
