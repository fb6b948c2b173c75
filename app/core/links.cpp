#include "core/links.h"

#include <QRegularExpression>
#include <QStringList>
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

namespace {

// One address and at most a subject and a body: other header fields (attach, cc, bcc...) let a
// language file make the mail program send local files or write to others.
bool IsPlainMailUrl(const QUrl& url) {
    static const QRegularExpression address(
        QStringLiteral("^[A-Za-z0-9.!#$%&'*+/=^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
    if (url.hasFragment() || !url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (!address.match(url.path(QUrl::FullyDecoded)).hasMatch()) return false;
    if (!url.hasQuery()) return true;
    QStringList seen;
    for (const QString& field : url.query(QUrl::FullyEncoded).split('&')) {
        const QString name = field.section('=', 0, 0).toLower();
        if (name != QLatin1String("subject") && name != QLatin1String("body")) return false;
        if (!field.contains('=') || seen.contains(name)) return false;
        seen << name;
    }
    return true;
}

} // namespace

bool IsOpenableAddress(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return IsPlainMailUrl(url);
    return false;
}

QString VersionTextOf(const QByteArray& body) {
    static const QRegularExpression version(
        QStringLiteral("^v\\d{1,4}(\\.\\d{1,4}){0,3}[A-Za-z0-9-]{0,12}$"));
    const QString text = QString::fromLatin1(body).trimmed();
    return version.match(text).hasMatch() ? text : QString();
}

} // namespace qb
