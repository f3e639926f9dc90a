/*
 * Turns errno values into text: the system's own wording, or a Swedish reason for users. It also
 * gives any std::exception a class name in the system's vocabulary and rethrows exceptions as
 * their own type. ExceptionClassName and RaiseException test the standard types in the same order,
 * derived types before their bases.
 */
#include "Exception.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace platform {

std::string SysErrorMessage(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  // If strerror_r gives no text, a generic message with the code is built instead.
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(code);
}

std::string SystemReason(int code) {
  switch (code) {
    case EACCES:
    case EPERM: return "åtkomst nekad";
    case EROFS: return "filsystemet är skrivskyddat";
    case ENOSPC: return "disken är full";
    case EDQUOT: return "diskkvoten är slut";
    case ENOENT: return "mappen finns inte";
    case ENOTDIR: return "en del av sökvägen är ingen mapp";
    case EISDIR: return "det är en mapp";
    case EEXIST: return "en fil har samma namn";
    case ENOTEMPTY: return "en mapp med innehåll har samma namn";
    case ENAMETOOLONG: return "sökvägen är för lång";
    case ELOOP: return "för många länkar i sökvägen";
    case EBUSY: return "filen används av ett annat program";
    case EXDEV: return "filen ligger på en annan disk";
    case EIO: return "läs- eller skrivfel på disken";
    // Code 0 means no error was recorded, so it gets the generic reason rather than a number.
    case 0: return "okänt fel";
    default: return "systemfel " + std::to_string(code);
  }
}

void RaiseLastOSError(int code) {
  // For example, errno 2 on Linux gives "System Error.  Code: 2. No such file or directory".
  throw EOSError("System Error.  Code: " + std::to_string(code) + ". " + SysErrorMessage(code), code);
}

std::string ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  // filesystem_error derives from system_error, so it must be tested first; otherwise it would be
  // named EOSError.
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "EInOutError";
  if (dynamic_cast<const std::system_error*>(&e)) return "EOSError";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "ERangeError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "EArgumentException";
  return "Exception";
}

std::string ExceptionClassName(std::exception_ptr e) {
  // A null pointer gives ""; a thrown object that is not a std::exception gives "Exception".
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ExceptionClassName(ex);
  } catch (...) {
    return "Exception";
  }
}

void RaiseException(const std::exception& e) {
  // If e is the very object being handled, a bare throw rethrows it with its full dynamic type,
  // including types not listed below.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& handled) {
      if (&handled == &e) throw;
    } catch (...) {
    }
  }
  // Raise never returns. Each later throw copies by the matched static type, so an unlisted
  // subclass is thrown as its listed base; std::length_error, for instance, goes out as
  // std::logic_error.
  if (auto* own = dynamic_cast<const Exception*>(&e)) own->Raise();
  if (auto* x = dynamic_cast<const std::bad_alloc*>(&e)) throw *x;
  if (auto* x = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) throw *x;
  if (auto* x = dynamic_cast<const std::system_error*>(&e)) throw *x;
  if (auto* x = dynamic_cast<const std::out_of_range*>(&e)) throw *x;
  if (auto* x = dynamic_cast<const std::invalid_argument*>(&e)) throw *x;
  if (auto* x = dynamic_cast<const std::runtime_error*>(&e)) throw *x;
  if (auto* x = dynamic_cast<const std::logic_error*>(&e)) throw *x;
  // Any other std::exception becomes a runtime_error carrying the same message.
  throw std::runtime_error(e.what());
}

std::string ExceptionMessage(std::exception_ptr e) {
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace platform
