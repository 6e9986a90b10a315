#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;
class QWebEnginePage;

// Fetches an http: or https: news page itself and hands it to the engine with its character
// set decided (launcher/core/NewsCharset.h), so that a page that does not say how it is
// encoded is still read right. What it cannot hand over whole (another scheme, a failed
// fetch, a page too large for the engine's in-memory loading, not HTML) the engine loads by
// address as usual, under its own rules.
class NewsPageLoader : public QObject {
    Q_OBJECT

public:
    explicit NewsPageLoader(QWebEnginePage& page, QObject* parent = nullptr);

    static bool fetchesItself(const QUrl& url);
    void load(const QUrl& url);
    QUrl address() const { return m_address; }

signals:
    void addressChanged(const QUrl& url);

private:
    void finish(QNetworkReply* reply);
    void loadByEngine(const QUrl& url);

    QWebEnginePage& m_page;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QUrl m_address;
};
