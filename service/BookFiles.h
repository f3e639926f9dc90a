// Small helpers for the files of the books folder, shared by the source and its units. A book's
// files share its name up to their extension; these are the one way its name and extension are
// told apart.
#pragma once

#include <string>
#include <string_view>

namespace varnor {

// The extension of the path's file name, from its last dot; none for a name whose only dot begins
// it. Made without std::filesystem::path: a cycle asks it of every file listed.
std::string_view Extension(std::string_view path);
// The path without its extension.
std::string BookName(const std::string& path);
// The file name without folder and extension: a book's or a job's name.
std::string BookStem(const std::string& path);
// The path with its extension replaced (or added): a sibling file of the same book.
std::string WithExtension(const std::string& path, std::string_view extension);
// The book's file with the extension: `bookPath` + `extension` when anything is there, else the
// entry of its folder named as the book with the extension in another letter case ("Bok.ISO"),
// else `bookPath` + `extension`. The book's name is taken byte for byte: a file whose name differs
// from it in letter case ("BOK.iso" beside "Bok.rmf") is another book's and never found here.
std::string BookFile(const std::string& bookPath, std::string_view extension);
// The file's type, size, modification time and inode as lstat sees them; empty when it is
// missing. What is reported once per state of a file compares these.
std::string FileSignature(const std::string& path);
// Whether a path is a regular file itself, not a link, a folder, a FIFO or a device.
bool IsPlainFile(const std::string& path);

}  // namespace varnor
