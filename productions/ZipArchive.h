// Writing a ZIP file whose entries are deflated (method 8), as the workbook package needs.
//
// An entry's bytes are deflated in pieces (TDeflatedPiece), each held in memory or spooled to an
// unnamed temporary file, so a large entry can be compressed while its beginning is still unknown
// and assembled afterwards: the pieces of one entry continue one deflate stream. TZipArchive
// writes the file under a temporary name beside it and puts it in place only on Close, so a
// failed write leaves an existing file untouched and no partial file behind.
//
// Thread-safety: none; each object is used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"
#include "platform/FileContent.h"

typedef struct z_stream_s z_stream;

namespace productions {

// A failure of compression or of the archive's limits.
class EZipError : public platform::Exception {
public:
  using platform::Exception::Exception;
  const char* ClassName() const noexcept override { return "EZipError"; }
  [[noreturn]] void Raise() const override { throw *this; }
};

class TDeflatedPiece {
public:
  // With an empty spool folder the compressed bytes stay in memory; otherwise they go to an
  // unnamed temporary file in that folder, which disappears with this object.
  explicit TDeflatedPiece(const std::string& ASpoolFolder = "");
  ~TDeflatedPiece();
  TDeflatedPiece(const TDeflatedPiece&) = delete;
  TDeflatedPiece& operator=(const TDeflatedPiece&) = delete;

  void Write(std::string_view AText);
  // Ends the piece. The last piece of an entry ends the deflate stream; any other ends on a byte
  // boundary without ending it, so the next piece's bytes continue it.
  void Finish(bool ALast);

  std::uint32_t Crc() const { return FCrc; }
  std::uint64_t Size() const { return FSize; }
  std::uint64_t CompressedSize() const { return FCompressedSize; }
  // Hands the compressed bytes to AOut in order (after Finish).
  void CopyTo(const std::function<void(std::string_view)>& AOut) const;

private:
  void Deflate(int AFlush);
  void Store(std::string_view ABytes);
  std::unique_ptr<z_stream> FStream;
  bool FFinished = false;
  std::uint32_t FCrc = 0;
  std::uint64_t FSize = 0;
  std::uint64_t FCompressedSize = 0;
  std::string FMemory;  // compressed bytes held in memory
  std::string FOutput;  // compression buffer
  std::string FSpoolFolder;
  int FSpool = -1;
};

class TZipArchive {
public:
  explicit TZipArchive(const std::string& AFileName);
  TZipArchive(const TZipArchive&) = delete;
  TZipArchive& operator=(const TZipArchive&) = delete;

  // Adds an entry whose bytes are the pieces' in order (each finished; the last one as last).
  void AddEntry(const std::string& AName, const std::vector<const TDeflatedPiece*>& APieces);
  // Writes the central directory and puts the file in place.
  void Close();

private:
  struct TEntry {
    std::string Name;
    std::uint32_t Crc;
    std::uint32_t CompressedSize;
    std::uint32_t Size;
    std::uint32_t Offset;
  };
  void Put(std::string_view ABytes);
  void Flush();
  platform::TReplacingFile FFile;
  std::string FBuffer;
  std::uint64_t FOffset = 0;
  std::uint16_t FDosTime = 0;
  std::uint16_t FDosDate = 0;
  std::vector<TEntry> FEntries;
};

}  // namespace productions
