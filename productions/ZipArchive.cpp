/*
 * Writes a ZIP file of deflated entries whose sizes and CRCs are known before each entry is
 * written. TDeflatedPiece runs one raw deflate compressor, counting the CRC-32 and size of its
 * input and the size of its output, and keeps the output in memory or in a spool file.
 * TZipArchive::AddEntry combines the figures of an entry's pieces, writes the local header with
 * them (flags 0, no data descriptor), and copies the pieces' bytes after it. Close writes the
 * central directory and the end record and then commits the file. All output passes through Put,
 * which tracks the offset that the directory records need.
 */
#include "ZipArchive.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>

#include "platform/DateTime.h"

namespace productions {
namespace {

constexpr std::size_t kChunk = 1 << 16;
// 0xFFFFFFFF, the largest size or offset a 32-bit field of a plain ZIP record can hold.
constexpr std::uint64_t kZipLimit = std::numeric_limits<std::uint32_t>::max();

// ZIP records are little-endian: 20 becomes the bytes 0x14 0x00.
void Le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Le32(std::string& out, std::uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}

// An unnamed temporary file in the folder: nothing is left behind however the process ends.
int OpenSpool(const std::string& folder) {
  // O_TMPFILE with a directory path makes a file that has no name in it. Any failure here, not
  // only a lack of support, leads to the fallback.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without unnamed files: a named one, unlinked at once.
  std::string name = folder + "/.xlsx-spool-XXXXXX";
  // mkostemp replaces the XXXXXX in place, so name then holds the real path to unlink.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) platform::RaiseLastOSError();
  ::unlink(name.c_str());
  return fd;
}

}  // namespace

TDeflatedPiece::TDeflatedPiece(const std::string& ASpoolFolder)
    : FStream(std::make_unique<z_stream>()), FSpoolFolder(ASpoolFolder) {
  // Raw deflate: a ZIP entry carries no zlib header.
  if (deflateInit2(FStream.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EZipError("Cannot start compression");
  // crc32 with a null buffer gives the starting value for an empty input.
  FCrc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  FOutput.resize(kChunk);
}

TDeflatedPiece::~TDeflatedPiece() {
  deflateEnd(FStream.get());
  if (FSpool >= 0) ::close(FSpool);
}

// FCompressedSize counts the bytes in either store, and CopyTo reads the spool up to it. The spool
// is opened on the first Store call.
void TDeflatedPiece::Store(std::string_view ABytes) {
  FCompressedSize += ABytes.size();
  if (FSpoolFolder.empty()) {
    FMemory.append(ABytes);
    return;
  }
  if (FSpool < 0) FSpool = OpenSpool(FSpoolFolder);
  if (!platform::WriteAll(FSpool, ABytes)) platform::RaiseLastOSError();
}

// A completely filled output buffer may mean more output is waiting, so deflate is called again
// until it leaves room. Z_BUF_ERROR, which signals no progress, is not treated as a failure.
void TDeflatedPiece::Deflate(int AFlush) {
  z_stream& z = *FStream;
  do {
    z.next_out = reinterpret_cast<Bytef*>(FOutput.data());
    z.avail_out = static_cast<uInt>(FOutput.size());
    const int rc = deflate(&z, AFlush);
    if (rc == Z_STREAM_ERROR) throw EZipError("Compression failed");
    Store(std::string_view(FOutput.data(), FOutput.size() - z.avail_out));
  } while (z.avail_out == 0);
}

void TDeflatedPiece::Write(std::string_view AText) {
  if (FFinished) throw EZipError("Piece already finished");
  while (!AText.empty()) {
    // Input is fed in parts no longer than uInt can count, so a view over 4 GiB is split.
    const std::size_t n = std::min<std::size_t>(AText.size(), std::numeric_limits<uInt>::max());
    FCrc = static_cast<std::uint32_t>(crc32(FCrc, reinterpret_cast<const Bytef*>(AText.data()), static_cast<uInt>(n)));
    FSize += n;
    // deflate only reads through next_in, so casting away const does not let it change the
    // caller's text.
    FStream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
    FStream->avail_in = static_cast<uInt>(n);
    Deflate(Z_NO_FLUSH);
    AText.remove_prefix(n);
  }
}

// A second Finish does nothing, while a Write after Finish throws.
void TDeflatedPiece::Finish(bool ALast) {
  if (FFinished) return;
  FStream->avail_in = 0;
  // A sync flush ends on a byte boundary with the stream still open: the next piece goes on.
  Deflate(ALast ? Z_FINISH : Z_SYNC_FLUSH);
  FFinished = true;
}

// pread reads at explicit offsets, leaving the file position alone, and retries when interrupted.
void TDeflatedPiece::CopyTo(const std::function<void(std::string_view)>& AOut) const {
  if (FSpool < 0) {
    AOut(FMemory);
    return;
  }
  std::string buffer(kChunk, '\0');
  std::uint64_t offset = 0;
  while (offset < FCompressedSize) {
    const ssize_t n = ::pread(FSpool, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) platform::RaiseLastOSError();
    if (n == 0) throw EZipError("Temporary file ended early");
    AOut(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    offset += static_cast<std::uint64_t>(n);
  }
}

TZipArchive::TZipArchive(const std::string& AFileName) : FFile(AFileName) {
  const platform::TDateTimeParts now = platform::LocalNowParts();
  // DOS time packs hour in 5 bits, minute in 6 and seconds halved in 5: 14:30:45 gives
  // (14<<11)|(30<<5)|22.
  FDosTime = static_cast<std::uint16_t>((now.Hour << 11) | (now.Minute << 5) | (now.Second / 2));
  // Years count from 1980 in 7 bits, and an earlier clock year is stored as 0.
  const int year = now.Year < 1980 ? 0 : now.Year - 1980;
  FDosDate = static_cast<std::uint16_t>((year << 9) | (now.Month << 5) | now.Day);
}

void TZipArchive::Put(std::string_view ABytes) {
  FBuffer.append(ABytes);
  FOffset += ABytes.size();
  // Writes reach the file in blocks of at least 1 MiB, and the rest goes out in Close's final
  // Flush.
  if (FBuffer.size() >= (1u << 20)) Flush();
}

void TZipArchive::Flush() {
  FFile.Write(FBuffer);
  FBuffer.clear();
}

void TZipArchive::AddEntry(const std::string& AName, const std::vector<const TDeflatedPiece*>& APieces) {
  std::uint64_t crc = crc32(0, nullptr, 0), size = 0, compressed = 0;
  for (const TDeflatedPiece* piece : APieces) {
    // crc32_combine joins CRCs using the later piece's length, so the pieces' data never has to be
    // read again.
    crc = crc32_combine(static_cast<uLong>(crc), piece->Crc(), static_cast<z_off_t>(piece->Size()));
    size += piece->Size();
    compressed += piece->CompressedSize();
  }
  // Without the ZIP64 extension sizes and offsets must fit 32 bits.
  if (size > kZipLimit || compressed > kZipLimit || FOffset > kZipLimit)
    throw EZipError("The entry \"" + AName + "\" is too large for the workbook file");
  const TEntry entry{AName, static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(compressed),
                     static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(FOffset)};
  std::string header;
  Le32(header, 0x04034b50);
  Le16(header, 20);  // version needed: deflate
  Le16(header, 0);   // flags
  Le16(header, 8);   // deflate
  Le16(header, FDosTime);
  Le16(header, FDosDate);
  Le32(header, entry.Crc);
  Le32(header, entry.CompressedSize);
  Le32(header, entry.Size);
  Le16(header, static_cast<std::uint32_t>(AName.size()));
  Le16(header, 0);  // no extra field
  header += AName;
  Put(header);
  for (const TDeflatedPiece* piece : APieces) piece->CopyTo([this](std::string_view bytes) { Put(bytes); });
  FEntries.push_back(entry);
}

// Every entry shares the archive's timestamp. The directory starts at the current offset, and that
// offset is checked against the 32-bit limit only after the directory has been built.
void TZipArchive::Close() {
  const std::uint64_t start = FOffset;
  std::string directory;
  for (const TEntry& e : FEntries) {
    Le32(directory, 0x02014b50);
    Le16(directory, 20);  // made by
    Le16(directory, 20);  // needed
    Le16(directory, 0);
    Le16(directory, 8);
    Le16(directory, FDosTime);
    Le16(directory, FDosDate);
    Le32(directory, e.Crc);
    Le32(directory, e.CompressedSize);
    Le32(directory, e.Size);
    Le16(directory, static_cast<std::uint32_t>(e.Name.size()));
    Le16(directory, 0);  // extra
    Le16(directory, 0);  // comment
    Le16(directory, 0);  // disk
    Le16(directory, 0);  // internal attributes
    Le32(directory, 0);  // external attributes
    Le32(directory, e.Offset);
    directory += e.Name;
  }
  if (start > kZipLimit) throw EZipError("The workbook file is too large");
  Put(directory);
  std::string end;
  Le32(end, 0x06054b50);
  Le16(end, 0);
  Le16(end, 0);
  // The entry count is given twice, for this disk and in total, because everything is on disk 0.
  Le16(end, static_cast<std::uint32_t>(FEntries.size()));
  Le16(end, static_cast<std::uint32_t>(FEntries.size()));
  Le32(end, static_cast<std::uint32_t>(directory.size()));
  Le32(end, static_cast<std::uint32_t>(start));
  Le16(end, 0);
  Put(end);
  Flush();
  FFile.Commit();
}

}  // namespace productions
