#include "Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

namespace platform {
namespace {

struct TText {
  const char* Context;
  const char* Source;
  const char* Swedish;
};

// Texts of Qt 6's file and folder dialogs that the Swedish translation does not hold.
constexpr TText kTexts[] = {
    {"QFileDialog", "Look in:", "Leta i:"},
    {"QFileDialog", "&Choose", "&Välj"},
    {"QFileDialog", "Go back", "Gå tillbaka"},
    {"QFileDialog", "Go forward", "Gå framåt"},
    {"QFileDialog", "Go to the parent directory", "Gå till föräldrakatalogen"},
    {"QFileDialog", "Create a New Folder", "Skapa en ny mapp"},
    {"QFileDialog", "Change to list view mode", "Visa som lista"},
    {"QFileDialog", "Change to detail view mode", "Visa med detaljer"},
    {"QFileDialog", "&New Folder", "&Ny mapp"},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "Vill du verkligen ta bort \"%1\"?"},
    {"QFileSystemModel", "Computer", "Dator"},
};

// Answers what the older translation holds under other names, and the table above.
class TBridgeTranslator : public QTranslator {
public:
  TBridgeTranslator(const QTranslator* catalogue, QObject* parent) : QTranslator(parent), FCatalogue(catalogue) {}

  QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override {
    if (!context || !sourceText) return {};
    // Qt 6 takes the standard buttons' texts ("Cancel") from the platform theme.
    if (FCatalogue && std::strcmp(context, "QPlatformTheme") == 0)
      return FCatalogue->translate("QDialogButtonBox", sourceText, disambiguation, n);
    for (const TText& t : kTexts)
      if (std::strcmp(context, t.Context) == 0 && std::strcmp(sourceText, t.Source) == 0)
        return QString::fromUtf8(t.Swedish);
    return {};
  }
  bool isEmpty() const override { return false; }

private:
  const QTranslator* FCatalogue;
};

}  // namespace

bool InstallSwedishTranslation() {
  const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
  QLocale::setDefault(swedish);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // "qt_sv" holds Qt's Swedish texts (or, in a later packaging, loads the modules' files).
  auto* catalogue = new QTranslator(app);
  const bool found = catalogue->load(swedish, QStringLiteral("qt"), QStringLiteral("_"),
                                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                     QCoreApplication::installTranslator(catalogue);
  if (!found) {
    delete catalogue;
    catalogue = nullptr;
  }
  QCoreApplication::installTranslator(new TBridgeTranslator(catalogue, app));
  return found;
}

}  // namespace platform
