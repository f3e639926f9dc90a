// The exception base of the system. Every exception carries a message and a class name in the
// system's own vocabulary, which "Exception Class: %s - %s (%s)" lines show.
#pragma once

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }
  // Raises a copy of this exception as its own class. Every class below overrides it.
  [[noreturn]] virtual void Raise() const { throw *this; }
};

#define PLATFORM_EXCEPTION_CLASS(Name, Base)                            \
  class Name : public Base {                                            \
  public:                                                               \
    using Base::Base;                                                   \
    const char* ClassName() const noexcept override { return #Name; }  \
    [[noreturn]] void Raise() const override { throw *this; }           \
  };

PLATFORM_EXCEPTION_CLASS(EConvertError, Exception)
PLATFORM_EXCEPTION_CLASS(EListError, Exception)
PLATFORM_EXCEPTION_CLASS(EArgumentException, Exception)
PLATFORM_EXCEPTION_CLASS(EThread, Exception)
PLATFORM_EXCEPTION_CLASS(EInOutError, Exception)
// A file that cannot be opened, created or written; with the system's error code (errno) where
// the failure came from the system, else 0.
class EStreamError : public Exception {
public:
  explicit EStreamError(const std::string& message, int code = 0) : Exception(message), FErrorCode(code) {}
  const char* ClassName() const noexcept override { return "EStreamError"; }
  [[noreturn]] void Raise() const override { throw *this; }
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

PLATFORM_EXCEPTION_CLASS(EFOpenError, EStreamError)
PLATFORM_EXCEPTION_CLASS(EFCreateError, EStreamError)

// An operating-system error with its code (errno here).
class EOSError : public Exception {
public:
  EOSError(const std::string& message, int code) : Exception(message), FErrorCode(code) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  [[noreturn]] void Raise() const override { throw *this; }
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

// The system's text for an errno value, as the operating system words it.
std::string SysErrorMessage(int code);
// The reason for an errno value in Swedish, for messages a user reads, worded to go on after a
// colon ("åtkomst nekad"); a code without words of its own gives "systemfel <code>".
std::string SystemReason(int code);
// Raises EOSError for the given errno value (the current errno when none is given).
[[noreturn]] void RaiseLastOSError(int code = errno);

// The class name of any exception: ours give their own, the standard library's get a fitting name.
std::string ExceptionClassName(const std::exception& e);
std::string ExceptionClassName(std::exception_ptr e);
// The message of an exception held in an exception_ptr ("" when there is none).
std::string ExceptionMessage(std::exception_ptr e);
// Raises `e`: the very object when it is the exception being handled, else a copy of it as its
// own class (ours through Raise, the standard library's as the kinds ExceptionClassName names).
[[noreturn]] void RaiseException(const std::exception& e);

}  // namespace platform
