#pragma once

#include <QString>

namespace qb {

// The publisher's and the maker's addresses: one place for their defaults.
struct PublisherLinks {
    QString webServer = "www.tessaline.example";        // host; the program uses "http://" + host
    QString webSite = "https://www.publisher.example/"; // the publisher's logo on the About page
    QString contact = "info@tessaline.example";         // the mail link, "mailto:" + address

    QString versionFileUrl() const; // the update check's version file
    QString homePageUrl() const;    // the program's home page
    QString mailUrl() const;
};

inline constexpr char kVersionFilePath[] = "/Ricevitori/DreamBox/Software/Quillbarrow/QBversion";
inline constexpr char kHomePagePath[] = "/ricevitori/dreambox/quillbarrow/index.shtml";

// Only web and mail addresses leave the program: http, https or mailto, well formed, with a host
// (or, for mailto, an address).
bool IsOpenableAddress(const QString& address);

// The body of the version file as a version text ("v2.1"), white space around it removed; '' when
// it is none (empty, or anything else), so a page of another kind never passes for a version.
QString VersionTextOf(const QByteArray& body);

} // namespace qb
