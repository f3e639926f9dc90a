// Reading INI files (RMF book files) that arrive in more than one text encoding.
#pragma once

#include <memory>
#include <string>

#include "platform/IniFile.h"

namespace qzw {

// The whole file in an in-memory INI object, or nullptr when no encoding could read it. The
// encodings are tried in turn: UTF-16 first when the file begins with a UTF-16 byte-order mark
// (in the mark's byte order), then UTF-8 (its mark skipped; invalid sequences fail the attempt),
// ANSI (Windows-1252, which takes any bytes) and, for a file without a UTF-16 mark, UTF-16
// little-endian. Every attempt logs "Trying ini encoding=<name>" (Information), then either
// "ini encoding=<name>" (Information) and ends, or "Failed to load ini file using encoding=<name>"
// (Warning). Names: "UTF-8", "ANSI", "UTF-16LE", "UTF-16BE". A missing file gives an empty object
// at the first attempt; no exception leaves the routine. The caller owns the result, whose
// FileName is the file read.
// Thread-safety: safe from any thread (it shares nothing but the logger).
std::unique_ptr<platform::TIniFile> LoadIniFile(const std::string& AFileName);

}  // namespace qzw
