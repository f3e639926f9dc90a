// Reads back the entries of a ZIP file that the exporter wrote (local headers with their sizes,
// deflated data), so tests can compare the parts with the writer's own texts.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One entry as read back from its local header; Text is the inflated data, and it is kept only
// when its CRC-32 equals Crc.
struct TZipEntry {
  std::string Name;
  int Method = 0;
  std::uint32_t Crc = 0;
  std::string Text;
};

// Reads a little-endian unsigned value of 2 or 4 bytes at offset at, building it from the last
// byte down: bytes 01 02 give 0x0201. Reading past the end throws, so a cut-off file stops the
// walk.
inline std::uint32_t ZipLe(const std::string& b, std::size_t at, int bytes) {
  if (at + bytes > b.size()) throw std::runtime_error("ZIP file ends early");
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Negative window bits select raw deflate without a zlib header. The output must fill exactly size
// bytes with all input used; anything shorter, longer or left over throws.
inline std::string Inflate(const std::string& compressed, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || z.avail_out != 0 || z.avail_in != 0) throw std::runtime_error("bad deflate data");
  return out;
}

// Walks local headers from offset 0 for as long as the local-header signature matches, so the walk
// ends at the first other record. The sizes are taken from the local header itself.
inline std::vector<TZipEntry> ReadZipEntries(const std::string& bytes) {
  std::vector<TZipEntry> entries;
  std::size_t at = 0;
  while (ZipLe(bytes, at, 4) == 0x04034b50) {
    TZipEntry e;
    e.Method = static_cast<int>(ZipLe(bytes, at + 8, 2));
    e.Crc = ZipLe(bytes, at + 14, 4);
    const std::uint32_t compressed = ZipLe(bytes, at + 18, 4), size = ZipLe(bytes, at + 22, 4);
    const std::uint32_t nameLength = ZipLe(bytes, at + 26, 2), extra = ZipLe(bytes, at + 28, 2);
    e.Name = bytes.substr(at + 30, nameLength);
    // The fixed part of a local header is 30 bytes; the name and the extra field follow it before
    // the data.
    at += 30 + nameLength + extra;
    e.Text = Inflate(bytes.substr(at, compressed), size);
    if (crc32(0, reinterpret_cast<const Bytef*>(e.Text.data()), static_cast<uInt>(e.Text.size())) != e.Crc)
      throw std::runtime_error("CRC mismatch in " + e.Name);
    at += compressed;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace testsupport
