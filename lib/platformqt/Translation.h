// Qt's own texts in Swedish, as the window programs' own texts are: the buttons of message boxes
// ("Avbryt"), the file and folder dialogs, and dates in the calendar. Loads Qt's Swedish
// translation (Debian's qt6-translations-l10n, from Qt's translations folder) and makes Swedish
// the default locale.
//
// That translation was made for an older Qt: Qt 6 looks the standard buttons up under another
// name, and its file dialog has a few texts the translation lacks. A second translator answers
// those: the buttons from the translation's own button texts, the rest from a short table here.
//
// Thread-safety: main thread, once the application object exists.
#pragma once

namespace platform {

// True when Qt's Swedish translation was found and installed; without it, only the short table
// and the locale apply.
bool InstallSwedishTranslation();

}  // namespace platform
