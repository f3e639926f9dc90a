/*
 * Converts UTF-8 to QString, turning each CR LF into LF.
 */
#include "MessageText.h"

namespace platform {

QString DisplayText(const std::string& text) {
  return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace platform
