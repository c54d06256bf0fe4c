// A writer killed at an arbitrary moment leaves the store readable and holding one whole save.

#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "support/KilledSaver.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

namespace hv {
namespace {

constexpr uint32_t kValuesPerSave = 40;
constexpr const char* kKey = "Software\\Saves";
constexpr const char* kValuesKey = "Software\\Saves\\Values";

// One grouped save as the program makes it: remove the whole tree and write it again, every value
// carrying the same generation.
bool save(Registry& reg, uint32_t generation) {
    return reg.transaction([&] {
        const RegStatus removed = reg.deleteTree(RegRoot::CurrentUser, kKey);
        if (removed != RegStatus::Ok && removed != RegStatus::NotFound)
            return false;
        if (reg.createKey(RegRoot::CurrentUser, kValuesKey) != RegStatus::Ok)
            return false;
        for (uint32_t i = 0; i < kValuesPerSave; ++i) {
            if (writeDword(reg, RegRoot::CurrentUser, kValuesKey, "v" + std::to_string(i), generation) !=
                RegStatus::Ok)
                return false;
        }
        return writeDword(reg, RegRoot::CurrentUser, kKey, "Generation", generation) == RegStatus::Ok;
    });
}

// Checks that the store holds exactly one whole save, and returns its generation.
uint32_t checkOneWholeSave(const std::string& dir, uint32_t lastReported) {
    auto reg = openSqliteRegistry(dir);
    EXPECT_NE(reg, nullptr) << "the store must open after the kill";
    if (!reg)
        return 0;
    const auto generation = readDword(*reg, RegRoot::CurrentUser, kKey, "Generation");
    EXPECT_TRUE(generation.has_value());
    if (!generation)
        return 0;
    // The save running at the kill may have committed before its report was written.
    EXPECT_GE(*generation, lastReported);
    EXPECT_LE(*generation, lastReported + 1);
    std::string name;
    RegValue value;
    uint32_t count = 0;
    while (reg->enumValue(RegRoot::CurrentUser, kValuesKey, count, name, &value) == RegStatus::Ok) {
        EXPECT_EQ(name, "v" + std::to_string(count));
        EXPECT_EQ(decodeDword(value), *generation) << name;
        ++count;
    }
    EXPECT_EQ(count, kValuesPerSave);
    return *generation;
}

TEST(RegistryDurability, KilledWriterLeavesTheLastWholeSave) {
    test::TempDir dir;
    // Kill after different numbers of rounds so that the kill lands at different points of a save.
    for (int rounds : {1, 4, 2, 9, 3, 6}) {
        std::unique_ptr<Registry> reg;
        const auto outcome = test::killSaverAfter(rounds, [&](uint32_t generation) {
            if (!reg)
                reg = openSqliteRegistry(dir.path());
            return reg && save(*reg, generation);
        });
        ASSERT_NE(outcome.lastReported, 0u) << "the writer made no progress; exit status " << outcome.status;
        ASSERT_TRUE(outcome.killed) << "the writer stopped by itself with status " << outcome.status;
        checkOneWholeSave(dir.path(), outcome.lastReported);
        if (HasFailure())
            break;
    }
}

} // namespace
} // namespace hv
