// A book recorded by the built VarnorService, sent back into the books folder by the data module
// of another process, is picked up and recorded again with its Swedish letters intact.
#include <gtest/gtest.h>

#include <filesystem>

#include "BookRoadFixture.h"
#include "VarnorDataModuleUnit.h"
#include "qzw/Enums.h"
#include "support/Program.h"

namespace fs = std::filesystem;
using testsupport::kLibraryType;
using testsupport::RmfText;
using testsupport::WaitUntil;
using SentBack = testsupport::TBookRoadFixture;

namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(SentBack, ProducedBookComesBackWithItsLettersIntact) {
  Start(std::string(R"("Library1": {"Type": ")") + kLibraryType + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  Place("C12345", RmfText("C12345"));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles().empty() && Count(Log(), "Book was added successfully") == 1; }))
      << Log();

  // The same configuration, read by a data module of this process.
  qzw::SetAppFolder((Dir.Path() / "app/").string());
  {
    varnor::TVarnorDataModule dm;
    dm.ProduceBook("C12345", 3);
  }
  qzw::SetAppFolder("");
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = Log();
    return BookFiles().empty() && Count(log, "Book was added successfully") + Count(log, "Book metadata was stored successfully") >= 2;
  })) << Log();
  EXPECT_EQ(Text("SELECT title FROM books"), "Räven och kråkan");
  EXPECT_EQ(Text("SELECT author FROM books"), "Åsa Öberg");
  EXPECT_EQ(Scalar("SELECT count(*) FROM books"), 1);
  Stop();
}
