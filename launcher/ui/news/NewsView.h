#pragma once

// The news browser lives in a module of its own (liblauncher_news.so beside the program),
// loaded only when the wizard first reveals it: the web engine and the graphics stack it
// pulls in then cost nothing before the wizard is on screen. These are the module's entry
// points, plain functions so that the program finds them by name.

class QString;
class QWidget;

extern "C" {
// A browser widget inside `parent`.
QWidget* orben_news_create(QWidget* parent);
void orben_news_navigate(QWidget* view, const QString& url);
// Silent: the pages' script dialogs and script errors are suppressed.
void orben_news_set_silent(QWidget* view, bool silent);
// The address the browser shows or is loading.
void orben_news_address(QWidget* view, QString& address);
}
