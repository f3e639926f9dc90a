// Reading INI files (RMF book files) that arrive in more than one text encoding.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace qzw {

// The whole file in an in-memory INI object, or nullptr when no encoding could read it. The
// file is read once and the encodings are tried in turn on its bytes: UTF-16 first when the file
// begins with a UTF-16 byte-order mark (in the mark's byte order), then UTF-8 (its mark skipped;
// invalid sequences fail the attempt), ANSI (Windows-1252, which takes any bytes; a UTF-8 mark is
// skipped) and, for a file without a UTF-16 mark, UTF-16 little-endian. A file that cannot be
// read fails every attempt. Every attempt logs "Trying ini encoding=<name>", then either
// "ini encoding=<name>" and ends, or "Failed to load ini file using encoding=<name>", all at the
// Debug level: they are the detail of a routine read, which the books-folder source repeats for
// every book in every cycle (a file in a later encoding is no fault; the caller reports a file no
// attempt read).
// Names: "UTF-8", "ANSI", "UTF-16LE", "UTF-16BE". A missing file gives an empty object at the
// first attempt; no exception leaves the routine. The caller owns the result, whose
// FileName is the file read.
// Thread-safety: safe from any thread (it shares nothing but the logger).
std::unique_ptr<platform::TIniFile> LoadIniFile(const std::string& AFileName);

// The text of an INI file's bytes by LoadIniFile's rule (the same attempts in the same order, no
// log lines). Every RMF file is decoded by this rule, wherever it is read.
std::string DecodeIniText(std::string_view bytes);

// The INI file decoded by LoadIniFile's rule, without log lines: a missing file gives an empty
// object; a file that exists but cannot be read raises EFOpenError.
platform::TIniFile ReadIniFile(const std::string& AFileName);

}  // namespace qzw
