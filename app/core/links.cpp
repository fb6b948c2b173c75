#include "core/links.h"

#include <QRegularExpression>
#include <QUrl>

namespace qb {

QString PublisherLinks::versionFileUrl() const {
    return "http://" + webServer + kVersionFilePath;
}
QString PublisherLinks::homePageUrl() const {
    return "http://" + webServer + kHomePagePath;
}
QString PublisherLinks::mailUrl() const {
    return "mailto:" + contact;
}

bool IsOpenableAddress(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return url.path().contains('@');
    return false;
}

QString VersionTextOf(const QByteArray& body) {
    static const QRegularExpression version(
        QStringLiteral("^v\\d{1,4}(\\.\\d{1,4}){0,3}[A-Za-z0-9-]{0,12}$"));
    const QString text = QString::fromLatin1(body).trimmed();
    return version.match(text).hasMatch() ? text : QString();
}

} // namespace qb
