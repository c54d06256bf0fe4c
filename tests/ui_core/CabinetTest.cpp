// Extracting a cabinet into a folder: real compressed cabinets, names that would leave the folder,
// links that would carry files out of it, the bounds of what one extraction writes, folders that do
// not exist, the length limit of destination paths, stored dates and attributes, and files that are
// not cabinets or are damaged.

#include "platform/Cabinet.h"

#include "CabinetFixtures.h"
#include "support/TempDir.h"

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

// Room enough for every cabinet of these tests but the ones that test the bounds.
constexpr CabinetLimits kRoomy{1 << 20, 64};

// Unpacks cabinets into a destination nested inside a temporary folder and checks the reported
// status, the written and skipped names and what really lies on disk. A test usually describes its
// entries, has `extract` store them as t.cab and unpack that into `m_dest`, then looks at the
// result. Tests that need compressed, damaged or missing cabinets call extractCabinet themselves.
// Because the destination sits one level down in "outer", a file that climbs out of it lands where
// `outerListing` still sees it.
class CabinetTest : public ::testing::Test {
protected:
    CabinetTest() {
        m_dest = m_dir.file("outer/dest");
        fs::create_directories(m_dest);
    }

    // Every entry under the folder holding the destination, relative to it.
    std::vector<std::string> outerListing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.file("outer")))
            names.push_back(fs::relative(entry.path(), m_dir.file("outer")).string());
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Each call overwrites t.cab but leaves the destination as it is, so a second call in one test
    // unpacks over the files of the first.
    CabinetExtraction extract(const std::vector<test::CabinetEntry>& entries, CabinetLimits limits = kRoomy) {
        test::writeBytes(m_dir.file("t.cab"), test::buildCabinet(entries));
        return extractCabinet(m_dir.file("t.cab"), m_dest, limits);
    }

    test::TempDir m_dir;
    std::string m_dest;
};

TEST(CabinetNames, StoredNamesBecomeRelativePathsOrAreRefused) {
    // An empty expected path means the name is refused. Refusal covers more than climbing out: a
    // colon anywhere, an empty part between two separators, a trailing separator and a leading "."
    // are refused too.
    const std::pair<const char*, const char*> cases[] = {
        {"main.htm", "main.htm"},
        {"img\\logo.png", "img/logo.png"},
        {"img/logo.png", "img/logo.png"},
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"..", ""},
        {"..\\evil.txt", ""},
        {"img\\..\\..\\evil.txt", ""},
        {"../evil.txt", ""},
        {"\\evil.txt", ""},
        {"/etc/evil", ""},
        {"C:\\evil.txt", ""},
        {"C:evil.txt", ""},
        {"file.txt:stream", ""},
        {"img\\\\logo.png", ""},
        {"img\\", ""},
        {".\\x", ""},
        {"", ""},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(cabinetRelativePath(stored, true), expected) << stored;
    // The flag tells whether the stored name is UTF-8. Without it the single byte E9 is read as
    // ISO-8859-1 and becomes the two bytes C3 A9; with it those two bytes pass unchanged.
    EXPECT_EQ(cabinetRelativePath("caf\xe9.txt", false), "caf\xc3\xa9.txt");
    EXPECT_EQ(cabinetRelativePath("caf\xc3\xa9.txt", true), "caf\xc3\xa9.txt");
}

TEST_F(CabinetTest, ACompressedCabinetIsExtractedIntoFoldersThatExist) {
    test::gcabCabinet(m_dir.file("work"), m_dir.file("skin.cab"),
                      {{"main.htm", "<html>main</html>"}, {"img/logo.png", "PNG"}, {"css/a.css", "body{}"}});
    // Only img is made beforehand. The css folder stays missing, so its file has to be skipped
    // while the other two are written.
    fs::create_directories(m_dest + "/img");

    const CabinetExtraction result = extractCabinet(m_dir.file("skin.cab"), m_dest, kRoomy);

    EXPECT_EQ(result.status, CabinetStatus::Extracted) << result.error;
    EXPECT_EQ(test::readText(m_dest + "/main.htm"), "<html>main</html>");
    EXPECT_EQ(test::readText(m_dest + "/img/logo.png"), "PNG");
    EXPECT_FALSE(fs::exists(m_dest + "/css")) << "no folder is created";
    // Skipped files are reported under their stored name, with the backslash gcab put in, not
    // under the relative path with a slash.
    EXPECT_EQ(result.skipped, std::vector<std::string>{"css\\a.css"});
    EXPECT_EQ(result.written.size(), 2u);
}

TEST_F(CabinetTest, ANameThatLeavesTheFolderRefusesTheWholeCabinet) {
    const char* escaping[] = {"..\\evil.txt",          "\\evil.txt",  "C:\\evil.txt",
                              "img\\..\\..\\evil.txt", "../evil.txt", "/tmp/evil.txt"};
    for (const char* name : escaping) {
        // With img in place, "img\..\..\evil.txt" would resolve to a real location,
        // outer/evil.txt, so only the refusal keeps it from being written.
        fs::create_directories(m_dest + "/img");
        // The harmless file comes first in the cabinet: if names were checked one at a time while
        // writing, good.txt would already be on disk when the bad name turned up.
        const CabinetExtraction result = extract({{"good.txt", "fine"}, {name, "evil"}});
        EXPECT_EQ(result.status, CabinetStatus::UnsafeNames) << name;
        EXPECT_TRUE(result.written.empty());
        EXPECT_EQ(outerListing(), (std::vector<std::string>{"dest", "dest/img"})) << name;
        // The listing covers only the "outer" folder, so the absolute name needs a check of its
        // own.
        EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
    }
}

TEST_F(CabinetTest, DestinationPathsAreLimitedTo255Bytes) {
    // The path is the folder, one slash and the name. With a limit of 255 and a folder of 40
    // bytes, 255 - 41 = 214 bytes are left for the name.
    const size_t room = kMaxCabinetDestination - (m_dest.size() + 1); // bytes left for the name
    ASSERT_GT(room, 20u);
    // The longer name has room + 1 bytes, so this bound keeps it within the 255 bytes Linux file
    // systems commonly allow for one name, and the path limit alone decides. It also catches a
    // folder longer than the limit, where the unsigned subtraction would wrap to a huge number.
    ASSERT_LT(room, 254u) << "the stored name must be able to exceed the limit";
    const std::string fits(room, 'a');
    const std::string tooLong(room + 1, 'b');

    const CabinetExtraction result = extract({{fits, "1"}, {tooLong, "2"}});

    EXPECT_EQ(result.status, CabinetStatus::Extracted);
    EXPECT_TRUE(fs::exists(m_dest + "/" + fits));
    EXPECT_FALSE(fs::exists(m_dest + "/" + tooLong));
    EXPECT_EQ(result.skipped, std::vector<std::string>{tooLong});
}

TEST_F(CabinetTest, StoredDateIsLocalTimeAndReadOnlyIsKept) {
    test::CabinetEntry dated{"dated.txt", "d"};
    // The seconds are even because the cabinet stores them halved: 6 is kept as 3 and comes back
    // as 6, while 7 would also come back as 6.
    dated.year = 2001, dated.month = 2, dated.day = 3, dated.hour = 4, dated.minute = 5, dated.second = 6;
    // 0x21 is the default 0x20 with the read-only bit 0x01 added.
    test::CabinetEntry locked{"locked.txt", "l", 0x21};

    ASSERT_TRUE(extract({dated, locked}).ok());

    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 2001 is 101 and February is 1. A
    // tm_isdst of -1 lets mktime work out whether summer time applied.
    local.tm_year = 101, local.tm_mon = 1, local.tm_mday = 3, local.tm_hour = 4, local.tm_min = 5,
    local.tm_sec = 6, local.tm_isdst = -1;
    struct stat facts {};
    ASSERT_EQ(stat((m_dest + "/dated.txt").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mtime, std::mktime(&local));
    EXPECT_NE(facts.st_mode & S_IWUSR, 0u);
    ASSERT_EQ(stat((m_dest + "/locked.txt").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
}

TEST_F(CabinetTest, AnEarlierUnpackIsReplacedEvenReadOnlyOrLonger) {
    test::CabinetEntry locked{"locked.txt", "first version", 0x21};
    ASSERT_TRUE(extract({locked, {"long.txt", "a much longer first version"}}).ok());
    // Both second contents are shorter than the first ones, so a file overwritten without being
    // cut would still show the old tail.
    locked.content = "second";

    ASSERT_TRUE(extract({locked, {"long.txt", "short"}}).ok());

    EXPECT_EQ(test::readText(m_dest + "/locked.txt"), "second");
    EXPECT_EQ(test::readText(m_dest + "/long.txt"), "short");
}

TEST_F(CabinetTest, ALinkInTheFolderDoesNotCarryTheWriteElsewhere) {
    const std::string outside = m_dir.file("outside.txt");
    test::writeBytes(outside, {'k', 'e', 'e', 'p'});
    fs::create_symlink(outside, m_dest + "/main.htm");

    ASSERT_TRUE(extract({{"main.htm", "page"}}).ok());

    EXPECT_EQ(test::readText(outside), "keep");
    // The link itself must give way to a regular file; reading the page back through a surviving
    // link would not prove that.
    EXPECT_FALSE(fs::is_symlink(m_dest + "/main.htm"));
    EXPECT_EQ(test::readText(m_dest + "/main.htm"), "page");
}

// What stands in place of the destination or of a folder inside it is never followed: nothing lands
// outside the destination, a destination that is no folder of its own is refused, and a file whose
// folder is a link or a file is skipped.
TEST_F(CabinetTest, NothingIsWrittenThroughALinkOrAFileInPlaceOfAFolder) {
    const struct {
        const char* name;
        const char* placed; // relative to the destination; "" for the destination itself
        bool link;          // a link to a folder outside, or else a file
        CabinetStatus status;
        std::vector<std::string> skipped;
    } cases[] = {
        {"the destination a link", "", true, CabinetStatus::Failed, {}},
        {"the destination a file", "", false, CabinetStatus::Failed, {}},
        {"a folder a link", "img", true, CabinetStatus::Extracted, {"img\\logo.png", "img\\sub\\deep.png"}},
        {"a folder a file", "img", false, CabinetStatus::Extracted, {"img\\logo.png", "img\\sub\\deep.png"}},
        {"a folder below a link", "img/sub", true, CabinetStatus::Extracted, {"img\\sub\\deep.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outside = m_dir.file("outside");
        // The previous case may have left a link or a file where the destination belongs, so the
        // whole tree is rebuilt. Removing a link does not touch its target, which is why the
        // outside folder is cleared separately.
        fs::remove_all(m_dir.file("outer"));
        fs::remove_all(outside);
        // The outside folder has its own "sub", so that img\sub\deep.png would find a folder to
        // land in if a link at img were followed.
        fs::create_directories(outside + "/sub");
        fs::create_directories(m_dest + "/img/sub");
        const std::string placed = *c.placed ? m_dest + "/" + c.placed : m_dest;
        // The real folder has to go first, since a link cannot be created over an existing entry.
        fs::remove_all(placed);
        if (c.link)
            fs::create_symlink(outside, placed);
        else
            test::writeBytes(placed, {'x'});

        const CabinetExtraction result =
            extract({{"main.htm", "page"}, {"img\\logo.png", "PNG"}, {"img\\sub\\deep.png", "deep"}});

        EXPECT_EQ(result.status, c.status) << result.error;
        EXPECT_EQ(result.skipped, c.skipped);
        EXPECT_EQ(fs::is_directory(outside + "/sub") && fs::is_empty(outside + "/sub"), true);
        // A logo.png or deep.png written through a link would raise this count above one.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << "only sub";
        // The page must be there, in a destination that is no link, exactly when the extraction
        // succeeded.
        EXPECT_EQ(fs::exists(m_dest + "/main.htm") && !fs::is_symlink(m_dest),
                  c.status == CabinetStatus::Extracted);
    }
}

// A cabinet is refused whole, before anything is written, when its files together hold more bytes or
// are more than the limits allow; one right at them is extracted.
TEST_F(CabinetTest, ACabinetPastTheLimitsIsRefusedWithNothingWritten) {
    // Ten bytes and three files. The first case meets both exactly, 5 + 4 + 1 = 10 bytes in 3
    // files; the fourth file of the second case is empty, so only the count is exceeded there.
    const CabinetLimits limits{10, 3};
    const struct {
        const char* name;
        std::vector<test::CabinetEntry> entries;
        CabinetStatus status;
        const char* error;
    } cases[] = {
        {"at both limits", {{"a", "12345"}, {"b", "1234"}, {"c", "1"}}, CabinetStatus::Extracted, ""},
        {"one file too many",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", ""}},
         CabinetStatus::TooLarge,
         "it holds 4 files, more than the 3 allowed"},
        {"one byte too many",
         {{"a", "123456"}, {"b", "12345"}},
         CabinetStatus::TooLarge,
         "its files take 11 bytes, more than the 10 allowed"},
        // Files that would be skipped count all the same.
        {"a skipped file",
         {{"a", "1"}, {"missing\\b", "12345678901"}},
         CabinetStatus::TooLarge,
         "its files take 12 bytes, more than the 10 allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dest);
        // A fresh destination for each case, so that its emptiness says something about this
        // extraction alone.
        fs::create_directories(m_dest);

        const CabinetExtraction result = extract(c.entries, limits);

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(fs::is_empty(m_dest), c.status == CabinetStatus::TooLarge);
        EXPECT_EQ(result.written.empty(), c.status == CabinetStatus::TooLarge);
    }
}

TEST_F(CabinetTest, NotACabinetOrAMissingFileIsNoCabinet) {
    test::writeBytes(m_dir.file("text.cab"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(extractCabinet(m_dir.file("text.cab"), m_dest, kRoomy).status, CabinetStatus::NotACabinet);
    EXPECT_EQ(extractCabinet(m_dir.file("missing.cab"), m_dest, kRoomy).status, CabinetStatus::NotACabinet);
    EXPECT_TRUE(fs::is_empty(m_dest));
}

TEST_F(CabinetTest, DamagedDataFailsAndLeavesNoPartialFile) {
    std::vector<uint8_t> bytes =
        test::buildCabinet({{"first.txt", "one"}, {"second.txt", std::string(100, 'x')}});
    // The data of second.txt is the last 100 bytes of the cabinet, so the cut leaves first.txt
    // whole and second.txt with only half its bytes.
    bytes.resize(bytes.size() - 50);
    test::writeBytes(m_dir.file("cut.cab"), bytes);

    const CabinetExtraction result = extractCabinet(m_dir.file("cut.cab"), m_dest, kRoomy);

    EXPECT_EQ(result.status, CabinetStatus::Failed);
    EXPECT_FALSE(fs::exists(m_dest + "/second.txt"));
}

TEST_F(CabinetTest, AMissingDestinationFails) {
    // This test writes no t.cab either, so Failed instead of NotACabinet shows that the missing
    // destination decides the status.
    EXPECT_EQ(extractCabinet(m_dir.file("t.cab"), m_dir.file("nowhere"), kRoomy).status,
              CabinetStatus::Failed);
}

} // namespace
} // namespace hv
