// A message text as a Qt message box or label shows it: our texts end their lines with CR LF, as
// the system's messages do, and Qt takes LF alone as a line end.
//
// Thread-safety: any thread.
#pragma once

#include <QString>

#include <string>

namespace platform {

QString DisplayText(const std::string& text);

}  // namespace platform
