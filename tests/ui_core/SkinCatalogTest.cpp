// The skin catalog: skin files of the data folder unpacked in name order, listed by their
// description, the page "Active Skin" picks, the choice from the menu and the menu's items.

#include "ui/core/SkinCatalog.h"

#include "CabinetFixtures.h"
#include "platform/RegistryValues.h"
#include "settings/GeneralSettings.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

// Packs small skins into a data folder, has the catalog unpack them below a cache root, and checks
// the resulting list, the files on disk, the page a stored number picks and the menu built from
// the list. The `skin` helper must run before UnpackSkins, because the later calls (PageFor,
// ChooseSkin, MenuItems) work from the list that call leaves in `m_catalog`. Skins are numbered
// from 1 in that list, and 0 stands for the built-in page.
class SkinCatalogTest : public ::testing::Test {
protected:
    SkinCatalogTest() {
        m_data = m_dir.file("data");
        // The trailing slash is needed, as the tests append skin names directly. The folder is not
        // created here, so UnpackSkins has to cope with a root that does not exist yet.
        m_root = m_dir.file("cache/Halvane/");
        fs::create_directories(m_data);
    }

    // A skin made with gcab in the data folder.
    void skin(const std::string& file, const std::vector<std::pair<std::string, std::string>>& files) {
        // Each skin gets a work folder named after its file, so the sources of two skins never
        // mix.
        test::gcabCabinet(m_dir.file("work/" + file), m_data + "/" + file, files);
    }

    test::ScopedXdg m_xdg;
    test::TempDir m_dir;
    std::string m_data, m_root;
    CSkinCatalog m_catalog;
};

TEST_F(SkinCatalogTest, SkinsAreUnpackedInNameOrderAndOnlyDescribedOnesListed) {
    skin("blue.hvs",
         {{"description.txt", "Blue Night\r\n"}, {"main.htm", "blue"}, {"small.htm", "small blue"}});
    // The upper-case extension must be accepted too, and the unpacked folder keeps the spelling of
    // the file name. This skin is made after blue.hvs but has to be listed before it.
    skin("Amber.HVS", {{"description.txt", "Amber"}, {"main.htm", "amber"}});
    skin("plain.hvs", {{"main.htm", "plain"}});
    test::writeBytes(m_data + "/broken.hvs", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 'b'});
    test::writeBytes(m_data + "/notes.txt", {'x'});

    m_catalog.UnpackSkins(m_data, m_root);

    ASSERT_EQ(m_catalog.Skins().size(), 2u);
    EXPECT_EQ(m_catalog.Skins()[0].description, "Amber");
    EXPECT_EQ(m_catalog.Skins()[0].folder, m_root + "Amber.HVS/");
    EXPECT_EQ(m_catalog.Skins()[1].description, "Blue Night");
    EXPECT_EQ(test::readText(m_root + "blue.hvs/small.htm"), "small blue");
    // Unpacked, but never offered.
    EXPECT_EQ(test::readText(m_root + "plain.hvs/main.htm"), "plain");
    // A file that is no cabinet still gets its folder, which stays empty.
    EXPECT_TRUE(fs::is_directory(m_root + "broken.hvs"));
    EXPECT_TRUE(fs::is_empty(m_root + "broken.hvs"));
    EXPECT_FALSE(fs::exists(m_root + "notes.txt"));
}

TEST_F(SkinCatalogTest, AnEscapingSkinIsRefusedAndWritesNothingOutside) {
    // Hand-built, because gcab would not store such a name. From evil.hvs, two steps up lead past
    // the skin root to the cache folder, hence the check for cache/planted.htm below. The
    // description comes first, so it would be on disk if the refusal came late.
    test::writeBytes(m_data + "/evil.hvs",
                     test::buildCabinet(
                         {{"description.txt", "Evil"}, {"..\\..\\planted.htm", "x"}, {"main.htm", "evil"}}));
    skin("good.hvs", {{"description.txt", "Good"}, {"main.htm", "good"}});

    m_catalog.UnpackSkins(m_data, m_root);

    ASSERT_EQ(m_catalog.Skins().size(), 1u);
    EXPECT_EQ(m_catalog.Skins()[0].description, "Good");
    EXPECT_TRUE(fs::is_empty(m_root + "evil.hvs"));
    EXPECT_FALSE(fs::exists(m_dir.file("cache/planted.htm")));
    EXPECT_FALSE(fs::exists(m_root + "planted.htm"));
}

// Every entry below `folder`, relative to it.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    // Sorted because directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

// A link planted in the cache, for the skin's folder itself or for a folder inside it, does not carry
// the skin's files out of the cache; the other skins are unpacked as usual.
TEST_F(SkinCatalogTest, ALinkedSkinFolderWritesNothingOutsideTheCache) {
    // A link in place of the skin's own folder costs the whole skin. A link at img costs only the
    // files below it, so the skin keeps its description and stays listed.
    const struct {
        const char* link; // below the skin root
        bool listed;
        const char* message; // in the trace, when the skin is refused
    } cases[] = {
        {"linked.hvs", false, "linked.hvs not unpacked: the destination is a link"},
        {"linked.hvs/img", true, nullptr},
    };
    skin("linked.hvs", {{"description.txt", "Linked"}, {"main.htm", "page"}, {"img/logo.png", "PNG"}});
    skin("plain.hvs", {{"description.txt", "Plain"}, {"main.htm", "plain"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string elsewhere = m_dir.file("elsewhere");
        fs::remove_all(m_root);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        // Only the parents of the link are made: the skin root in the first case, and linked.hvs
        // inside it in the second. The last part must stay free for the link.
        fs::create_directories(fs::path(m_root + c.link).parent_path());
        fs::create_symlink(elsewhere, m_root + c.link);

        testing::internal::CaptureStderr();
        // The same catalog is used for both cases, so each call has to replace the list of the one
        // before; otherwise "Plain" would appear twice in the second case.
        m_catalog.UnpackSkins(m_data, m_root);
        const std::string trace = testing::internal::GetCapturedStderr();

        // The streamed part is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(listing(elsewhere).empty()) << listing(elsewhere).front();
        std::vector<std::string> listed;
        for (const Skin& s : m_catalog.Skins())
            listed.push_back(s.description);
        const std::vector<std::string> expected =
            c.listed ? std::vector<std::string>{"Linked", "Plain"} : std::vector<std::string>{"Plain"};
        EXPECT_EQ(listed, expected);
        if (c.listed) {
            EXPECT_EQ(test::readText(m_root + "linked.hvs/main.htm"), "page");
        }
        if (c.message) {
            EXPECT_NE(trace.find(c.message), std::string::npos) << trace;
        }
    }
}

// A skin that unpacks to more than a skin may take, in bytes or in files, is refused whole with a
// message, and nothing of it is written; the other skins are unpacked as usual. The big files are
// sparse, so that the test itself writes little.
TEST_F(SkinCatalogTest, ASkinPastTheBoundsIsRefusedWholeAndTheOthersLoad) {
    // The description adds one file and three bytes to each case: 4096 + 1 = 4097 files, and
    // 41943040 + 25165822 + 3 = 67108865 bytes.
    const struct {
        const char* name;
        std::vector<uint64_t> sizes;
        const char* message;
    } cases[] = {
        // With the three bytes of the description, one file and one byte past the bounds.
        {"files.hvs", std::vector<uint64_t>(4096, 0), "4097 files, more than the 4096 allowed"},
        {"bytes.hvs", {40ull << 20, (24ull << 20) - 2}, "67108865 bytes, more than the 67108864 allowed"},
    };
    skin("plain.hvs", {{"description.txt", "Plain"}, {"main.htm", "plain"}});
    for (const auto& c : cases) {
        const std::string work = m_dir.file(std::string("work/") + c.name);
        fs::create_directories(work);
        std::vector<std::string> names = {"description.txt"};
        std::ofstream(work + "/description.txt") << "Big";
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            names.push_back("f" + std::to_string(i));
            // resize_file needs an existing file, so an empty one is created first and then
            // stretched to its size without writing data.
            std::ofstream(work + "/" + names.back()).close();
            fs::resize_file(work + "/" + names.back(), c.sizes[i]);
        }
        test::gcabPack(work, m_data + "/" + c.name, names);
    }

    testing::internal::CaptureStderr();
    // Both oversized skins and the plain one go through a single run, so one refusal must stop
    // neither the other skins nor the second message.
    m_catalog.UnpackSkins(m_data, m_root);
    const std::string trace = testing::internal::GetCapturedStderr();

    ASSERT_EQ(m_catalog.Skins().size(), 1u);
    EXPECT_EQ(m_catalog.Skins()[0].description, "Plain");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder of a refused skin exists but is empty; is_empty would throw if it were
        // missing.
        EXPECT_TRUE(fs::is_empty(m_root + c.name));
        EXPECT_NE(trace.find(std::string(c.name) + " not unpacked: "), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.message), std::string::npos) << trace;
    }
}

TEST_F(SkinCatalogTest, ThePageActiveSkinPicks) {
    skin("a.hvs", {{"description.txt", "A"}, {"main.htm", "a"}});
    skin("b.hvs", {{"description.txt", "B"}, {"main.htm", "b"}});
    m_catalog.UnpackSkins(m_data, m_root);

    EXPECT_EQ(m_catalog.PageFor(0, false).kind, SkinPage::Kind::BuiltIn);
    // The stored number is one more than the position in the list, so 2 picks the second skin,
    // b.hvs.
    EXPECT_EQ(m_catalog.PageFor(2, false).path, m_root + "b.hvs/main.htm");
    // The flag asks for small.htm. This skin has none, yet its path is returned: PageFor does not
    // look whether the file exists.
    EXPECT_EQ(m_catalog.PageFor(1, true).path, m_root + "a.hvs/small.htm");
    EXPECT_EQ(m_catalog.PageFor(1, true).kind, SkinPage::Kind::File);
    // A stored choice beyond the list keeps the page the window shows: the built-in one at start.
    EXPECT_EQ(m_catalog.PageFor(3, false).kind, SkinPage::Kind::Keep);
}

TEST_F(SkinCatalogTest, ChoosingASkinStoresItAtOnce) {
    skin("a.hvs", {{"description.txt", "A"}, {"main.htm", "a"}});
    skin("b.hvs", {{"description.txt", "B"}, {"main.htm", "b"}});
    m_catalog.UnpackSkins(m_data, m_root);
    const auto reg = makeMemoryRegistry();
    AppSettings settings;

    // The command's offset from the first one is the position in the list, and the stored number
    // is one higher: offset 1 is b.hvs, stored as 2.
    const std::optional<SkinPage> page = m_catalog.ChooseSkin(kSkinFirstCommand + 1, *reg, settings, false);

    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, m_root + "b.hvs/main.htm");
    EXPECT_EQ(settings.m_activeSkin, 2u);
    // Read back from the registry itself, since the settings object alone would not show that the
    // choice was stored.
    EXPECT_EQ(readDword(*reg, RegRoot::CurrentUser, kGeneralSettingsKey, "Active Skin"),
              std::optional<uint32_t>(2));

    EXPECT_EQ(m_catalog.ChooseSkin(kSkinDefaultCommand, *reg, settings, true)->kind, SkinPage::Kind::BuiltIn);
    EXPECT_EQ(settings.m_activeSkin, 0u);
    // A command that belongs to no skin gives no page and leaves the active skin as it was.
    EXPECT_FALSE(m_catalog.ChooseSkin(32771, *reg, settings, false));
    EXPECT_EQ(settings.m_activeSkin, 0u);
}

TEST_F(SkinCatalogTest, MenuItemsCarryTheActiveSkinsCheck) {
    EXPECT_TRUE(m_catalog.MenuItems(0).empty()) << "no skin, no submenu";
    skin("a.hvs", {{"description.txt", "A"}});
    skin("b.hvs", {{"description.txt", "B"}});
    m_catalog.UnpackSkins(m_data, m_root);

    // Two skins and the "Default" entry make three items. An item's id is 32896 plus its skin
    // number, so the number 2 checks the last one, 32898.
    const std::vector<SkinMenuItem> items = m_catalog.MenuItems(2);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "Default");
    EXPECT_EQ(items[0].id, 32896u);
    EXPECT_EQ(items[1].text, "A");
    EXPECT_EQ(items[1].id, 32897u);
    EXPECT_EQ(items[2].id, 32898u);
    EXPECT_FALSE(items[0].checked);
    EXPECT_FALSE(items[1].checked);
    EXPECT_TRUE(items[2].checked);
    EXPECT_TRUE(m_catalog.MenuItems(0)[0].checked);
    // The number 3 lies beyond the two skins, so no item is checked, not even "Default".
    for (const SkinMenuItem& item : m_catalog.MenuItems(3))
        EXPECT_FALSE(item.checked);
}

TEST(SkinDescription, FirstBytesUpToAZeroWithoutTheLineEnd) {
    const auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    EXPECT_EQ(skinDescription(bytes("Ocean Blue\r\n")), "Ocean Blue");
    EXPECT_EQ(skinDescription(bytes("Ocean\nBlue\n")), "Ocean\nBlue");
    // The length is given because a string built from the bare literal would end at the zero byte
    // and never carry "rest".
    EXPECT_EQ(skinDescription(bytes(std::string("Night\0rest", 10))), "Night");
    // At most 260 bytes of the description are used.
    EXPECT_EQ(skinDescription(bytes(std::string(300, 'x'))), std::string(260, 'x'));
    // A lone E9 is not valid UTF-8, so it is read as ISO-8859-1 and converted; the valid pair C3
    // A9 on the next line stays as it is.
    EXPECT_EQ(skinDescription(bytes("Caf\xe9")), "Caf\xc3\xa9");
    EXPECT_EQ(skinDescription(bytes("Caf\xc3\xa9")), "Caf\xc3\xa9");
    EXPECT_EQ(skinDescription({}), "");
}

TEST_F(SkinCatalogTest, TheDefaultSkinRootIsInTheCacheFolder) {
    EXPECT_EQ(defaultSkinRoot(), m_xdg.cacheHome() + "/Halvane/");
    // The folder must exist once its path has been handed out, so this check has to follow the
    // call above.
    EXPECT_TRUE(fs::is_directory(m_xdg.cacheHome() + "/Halvane"));
}

} // namespace
} // namespace hv
