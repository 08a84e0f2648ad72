/*
 * Builds addresses on the service's host and judges given ones by parsing them strictly with QUrl
 * and testing the parts, not by comparing text prefixes.
 */
#include "Tarvolin/Widgets/ServiceAddresses.h"

#include <QString>
#include <QUrl>

namespace tarvolin {

namespace {

// Strict parse: a whole, well-formed https address with a host.
bool isPlainHttps(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

QUrl parse(std::string_view address) {
    return QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
}

}  // namespace

std::string ServiceAddresses::webPage(std::string_view path) {
    return std::string("https://") + TARVOLIN_SERVICE_HOST + std::string(path);
}

bool ServiceAddresses::isServiceWebPage(std::string_view address) {
    QUrl url = parse(address);
    // Port -1 means the address names no port, so an explicit :443 is refused too, although it is
    // the https default.
    return isPlainHttps(url) && url.host() == QLatin1String(TARVOLIN_SERVICE_HOST) && url.port() == -1;
}

bool ServiceAddresses::isOpenableShareLink(std::string_view address) { return isPlainHttps(parse(address)); }

}  // namespace tarvolin
