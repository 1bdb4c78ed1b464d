/*
 * Parses an RSS update feed into items and picks the newest one above a given version. Parsing is
 * all or nothing: a malformed document or too many items throws, and no partial feed is returned.
 * Item versions are stored as text and judged only when newestAfter compares them, so an
 * unreadable version does not spoil the feed.
 */
#include "quintrel_core/features/updater/data/appcast_feed.h"

#include <QtCore/QXmlStreamReader>

namespace quintrel {

namespace {

// Only release pages on https are offered to the user to open.
QUrl appcastReleaseLink(const QString &text)
{
    // Text that fails any test gives an empty URL, which parse treats the same as no link at all.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
        return {};
    return url;
}

// Version fields are read by local name, whatever namespace prefix the feed binds them to.
void readAppcastItem(QXmlStreamReader &xml, AppcastItem &item, QUrl &notesLink)
{
    // Each branch must consume its element to the end, by reading its text or skipping it, or the
    // loop would step into that element's children.
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        if (name == u"enclosure") {
            const auto attributes = xml.attributes();
            for (const auto &attribute : attributes) {
                // The enclosure fills only fields that are still empty, while the version elements
                // below overwrite. A non-empty element therefore wins over the attribute in either
                // order.
                if (attribute.name() == u"version" && item.version.isEmpty())
                    item.version = attribute.value().toString().trimmed();
                else if (attribute.name() == u"shortVersionString" && item.displayVersion.isEmpty())
                    item.displayVersion = attribute.value().toString().trimmed();
            }
            xml.skipCurrentElement();
        } else if (name == u"version") {
            item.version = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (name == u"shortVersionString") {
            item.displayVersion = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (name == u"link") {
            item.infoLink = appcastReleaseLink(xml.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (name == u"releaseNotesLink") {
            notesLink = appcastReleaseLink(xml.readElementText(QXmlStreamReader::SkipChildElements));
        } else {
            xml.skipCurrentElement();
        }
    }
}

} // namespace

AppcastFeed AppcastFeed::parse(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    AppcastFeed feed;
    if (!xml.readNextStartElement() || xml.name() != u"rss")
        throw AppcastFormatError("The update feed is not an RSS document.");
    while (xml.readNextStartElement()) {
        if (xml.name() != u"channel") {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() != u"item") {
                xml.skipCurrentElement();
                continue;
            }
            // Tested before the item is read, so a feed with exactly kMaxItems items passes and
            // the next one throws.
            if (feed.items.size() >= static_cast<std::size_t>(kMaxItems))
                throw AppcastFormatError("The update feed has too many items.");
            AppcastItem item;
            QUrl notesLink;
            readAppcastItem(xml, item, notesLink);
            // The release notes page stands in only when the item has no accepted link of its own.
            // This waits until the item is fully read, as the two elements can come in either
            // order.
            if (item.infoLink.isEmpty())
                item.infoLink = notesLink;
            if (item.displayVersion.isEmpty())
                item.displayVersion = item.version;
            feed.items.push_back(std::move(item));
        }
    }
    // Reading on to the end reports a malformed tail too.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    // An XML error makes the loops above end as if the elements had run out, so without this test
    // a feed cut off halfway would pass as a shorter one.
    if (xml.hasError())
        throw AppcastFormatError(
            QStringLiteral("The update feed is not well-formed XML: %1").arg(xml.errorString()).toStdString());
    return feed;
}

std::optional<AppcastItem> AppcastFeed::newestAfter(const QString &runningVersion) const
{
    const AppcastItem *best = nullptr;
    for (const auto &item : items) {
        // An item whose version cannot be read compares as none and is skipped. If the running
        // version itself is unreadable, that holds for every item and the result is none.
        const auto newer = compareAppVersions(item.version, runningVersion);
        if (!newer || *newer <= 0)
            continue;
        // With 1.2 running and items 1.3, 1.10 and 1.10.0, best moves from 1.3 to 1.10 and stays
        // there, as an equal version does not replace an earlier item.
        if (!best || compareAppVersions(item.version, best->version).value_or(0) > 0)
            best = &item;
    }
    return best ? std::optional<AppcastItem>(*best) : std::nullopt;
}

} // namespace quintrel
