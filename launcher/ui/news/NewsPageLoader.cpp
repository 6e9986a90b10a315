#include "launcher/ui/news/NewsPageLoader.h"

#include "launcher/core/NewsCharset.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebEnginePage>

namespace {

// The engine takes a page from memory only up to 2 MB; a larger one it loads itself.
constexpr qint64 kPageBytesCap = 2 * 1024 * 1024 - 64 * 1024;
constexpr int kFetchTimeoutMs = 15000;

} // namespace

NewsPageLoader::NewsPageLoader(QWebEnginePage& page, QObject* parent)
    : QObject(parent), m_page(page) {
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_network.setTransferTimeout(kFetchTimeoutMs);
    connect(&m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        // Pages handed over from memory show as data; the address is the one fetched.
        if (url.scheme() != QLatin1String("data") && url != m_address) {
            m_address = url;
            emit addressChanged(url);
        }
    });
}

bool NewsPageLoader::fetchesItself(const QUrl& url) {
    const QString scheme = url.scheme();
    // Only pages from the network: any other address (a local file above all) the engine
    // loads under its own rules, which keep a remote page away from the player's files.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void NewsPageLoader::load(const QUrl& url) {
    if (QNetworkReply* previous = m_reply) {
        m_reply = nullptr; // so that its end does not load it after all
        previous->abort();
    }
    m_address = url;
    emit addressChanged(url);
    if (!fetchesItself(url)) {
        loadByEngine(url);
        return;
    }
    QNetworkReply* reply = m_network.get(QNetworkRequest(url));
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kPageBytesCap)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void NewsPageLoader::finish(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply != m_reply)
        return; // a newer address was asked for meanwhile
    const QUrl url = reply->url();
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Aborted for its size: the engine loads it by address.
        loadByEngine(url);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        loadByEngine(url); // the engine shows the failure its own way
        return;
    }
    const QByteArray body = reply->readAll();
    const std::string contentType =
        reply->header(QNetworkRequest::ContentTypeHeader).toString().toStdString();
    const std::string_view bytes(body.constData(), static_cast<std::size_t>(body.size()));
    std::string mediaType = mediaTypeOf(contentType);
    if (mediaType.empty() && looksLikeHtml(bytes))
        mediaType = "text/html";
    if (mediaType != "text/html" || body.size() > kPageBytesCap) {
        loadByEngine(url);
        return;
    }
    const std::string charset = newsPageCharset(contentType, bytes);
    m_page.setContent(body, QString::fromStdString("text/html;charset=" + charset), url);
    if (url != m_address) { // redirected
        m_address = url;
        emit addressChanged(url);
    }
}

void NewsPageLoader::loadByEngine(const QUrl& url) {
    m_address = url;
    m_page.load(url);
}
