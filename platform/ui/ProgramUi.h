#pragma once

class QApplication;

// The one place every program sets up its user interface, right after creating its
// application object: Qt's own texts (the standard buttons of message boxes, the context
// menus of edits) in Simplified Chinese, from Debian's qt6-translations-l10n, to match the
// programs' own texts. Without that package installed the texts stay English.
void setUpProgramUi(QApplication& application);
