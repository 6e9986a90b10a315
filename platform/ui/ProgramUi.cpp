#include "platform/ui/ProgramUi.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// "qt" is the catalogue that pulls in the base, the widgets and the other modules' texts.
constexpr const char* kQtCatalogue = "qt_zh_CN";

} // namespace

void setUpProgramUi(QApplication& application) {
    // Owned by the application: it must outlive every window that shows a translated text.
    auto* translator = new QTranslator(&application);
    if (translator->load(QString::fromLatin1(kQtCatalogue),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        application.installTranslator(translator);
    else
        delete translator;
}
