// The skin catalog: skin files of the data folder unpacked in name order, listed by their
// description, the page "Active Skin" picks, the choice from the menu and the menu's items.

#include "ui/core/SkinCatalog.h"

#include "CabinetFixtures.h"
#include "platform/RegistryValues.h"
#include "settings/GeneralSettings.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

class SkinCatalogTest : public ::testing::Test {
protected:
    SkinCatalogTest() {
        m_data = m_dir.file("data");
        m_root = m_dir.file("cache/Halvane/");
        fs::create_directories(m_data);
    }

    // A skin made with gcab in the data folder.
    void skin(const std::string& file, const std::vector<std::pair<std::string, std::string>>& files) {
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
    EXPECT_TRUE(fs::is_directory(m_root + "broken.hvs"));
    EXPECT_TRUE(fs::is_empty(m_root + "broken.hvs"));
    EXPECT_FALSE(fs::exists(m_root + "notes.txt"));
}

TEST_F(SkinCatalogTest, AnEscapingSkinIsRefusedAndWritesNothingOutside) {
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

TEST_F(SkinCatalogTest, ThePageActiveSkinPicks) {
    skin("a.hvs", {{"description.txt", "A"}, {"main.htm", "a"}});
    skin("b.hvs", {{"description.txt", "B"}, {"main.htm", "b"}});
    m_catalog.UnpackSkins(m_data, m_root);

    EXPECT_EQ(m_catalog.PageFor(0, false).kind, SkinPage::Kind::BuiltIn);
    EXPECT_EQ(m_catalog.PageFor(2, false).path, m_root + "b.hvs/main.htm");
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

    const std::optional<SkinPage> page = m_catalog.ChooseSkin(kSkinFirstCommand + 1, *reg, settings, false);

    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, m_root + "b.hvs/main.htm");
    EXPECT_EQ(settings.m_activeSkin, 2u);
    EXPECT_EQ(readDword(*reg, RegRoot::CurrentUser, kGeneralSettingsKey, "Active Skin"),
              std::optional<uint32_t>(2));

    EXPECT_EQ(m_catalog.ChooseSkin(kSkinDefaultCommand, *reg, settings, true)->kind, SkinPage::Kind::BuiltIn);
    EXPECT_EQ(settings.m_activeSkin, 0u);
    EXPECT_FALSE(m_catalog.ChooseSkin(32771, *reg, settings, false));
    EXPECT_EQ(settings.m_activeSkin, 0u);
}

TEST_F(SkinCatalogTest, MenuItemsCarryTheActiveSkinsCheck) {
    EXPECT_TRUE(m_catalog.MenuItems(0).empty()) << "no skin, no submenu";
    skin("a.hvs", {{"description.txt", "A"}});
    skin("b.hvs", {{"description.txt", "B"}});
    m_catalog.UnpackSkins(m_data, m_root);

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
    for (const SkinMenuItem& item : m_catalog.MenuItems(3))
        EXPECT_FALSE(item.checked);
}

TEST(SkinDescription, FirstBytesUpToAZeroWithoutTheLineEnd) {
    const auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    EXPECT_EQ(skinDescription(bytes("Ocean Blue\r\n")), "Ocean Blue");
    EXPECT_EQ(skinDescription(bytes("Ocean\nBlue\n")), "Ocean\nBlue");
    EXPECT_EQ(skinDescription(bytes(std::string("Night\0rest", 10))), "Night");
    EXPECT_EQ(skinDescription(bytes(std::string(300, 'x'))), std::string(260, 'x'));
    EXPECT_EQ(skinDescription(bytes("Caf\xe9")), "Caf\xc3\xa9");
    EXPECT_EQ(skinDescription(bytes("Caf\xc3\xa9")), "Caf\xc3\xa9");
    EXPECT_EQ(skinDescription({}), "");
}

TEST_F(SkinCatalogTest, TheDefaultSkinRootIsInTheCacheFolder) {
    EXPECT_EQ(defaultSkinRoot(), m_xdg.cacheHome() + "/Halvane/");
    EXPECT_TRUE(fs::is_directory(m_xdg.cacheHome() + "/Halvane"));
}

} // namespace
} // namespace hv
