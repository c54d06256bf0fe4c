// The permission block's layout at its fixed offsets, the shared descriptor, and the list rules.

#include "inspection/PermissionBlock.h"

#include "driver/DeviceProtocol.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {
namespace {

// Checks the permission block both by its raw bytes and by its accessors: entries go in through
// the append and set calls, then are read back at fixed offsets, through a second mapping, or by
// index and key. The layout is a count at 0, monitor slots of 280 bytes from offset 4 (20 value
// bytes, then the key), two settings, the exec count and the exec entries. Only the sharing test
// needs a block with a descriptor to map; the others work on private ones.
PermissionValues valuesOf(uint8_t v) {
    PermissionValues values;
    values.fill(v);
    return values;
}

// The text ends at the first zero byte, so the offset must point at a terminated key or path.
std::string textAt(std::span<const uint8_t> bytes, size_t offset) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset));
}

TEST(PermissionBlockLayout, EntriesAndSettingsLieAtTheirOffsets) {
    auto block = PermissionBlock::createPrivate();
    PermissionValues values = valuesOf(kPermAsk);
    // Indexes 0 and 19 are the two ends of the 20 value bytes, so a shifted or shortened array
    // shows at byte 4 or byte 23.
    values[0] = kPermAllowed;
    values[19] = kPermDenied;
    block->appendMonitor("C:\\Tools\\First.exe", values);
    block->appendMonitor("C:\\Tools\\Second.exe", valuesOf(kPermAllowed));
    block->appendExec("C:\\Tools\\Run.EXE", kExecAllowed);
    block->setPiMode(2);
    block->setDetectUnknown(0);

    const auto bytes = block->bytes();
    EXPECT_EQ(readU32(bytes, 0), 2u);
    EXPECT_EQ(bytes[4], kPermAllowed);
    EXPECT_EQ(bytes[4 + 19], kPermDenied);
    EXPECT_EQ(textAt(bytes, 4 + 20), "c:\\tools\\first.exe");
    EXPECT_EQ(textAt(bytes, 4 + 280 + 20), "c:\\tools\\second.exe");
    // 2048 monitor slots of 280 bytes take 573440 bytes; with the 4-byte count in front, the first
    // setting lies at 573444.
    EXPECT_EQ(readU32(bytes, 573444), 2u);
    EXPECT_EQ(readU32(bytes, 573448), 0u);
    EXPECT_EQ(readU32(bytes, 573452), 1u);
    // An exec entry starts with its one flag byte, and the path follows directly with no padding.
    EXPECT_EQ(bytes[573456], kExecAllowed);
    EXPECT_EQ(textAt(bytes, 573457), "c:\\tools\\run.exe");
    for (size_t i = kReservedOffset; i < kPermissionBlockSize; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST(PermissionBlockLayout, SharedDescriptorIsSealedAndSeenByAnotherMappingAtOnce) {
    auto block = PermissionBlock::createShared();
    ASSERT_TRUE(block);
    struct stat st {};
    ASSERT_EQ(fstat(block->descriptor(), &st), 0);
    EXPECT_EQ(size_t(st.st_size), kPermissionBlockSize);
    EXPECT_NE(ftruncate(block->descriptor(), 4096), 0) << "the block must not shrink under the driver";

    // Mapped before the entry is appended, so what is read below can only have arrived through the
    // shared memory.
    void* view = mmap(nullptr, kPermissionBlockSize, PROT_READ, MAP_SHARED, block->descriptor(), 0);
    ASSERT_NE(view, MAP_FAILED);
    const std::span<const uint8_t> driverView(static_cast<const uint8_t*>(view), kPermissionBlockSize);
    const auto index = block->appendMonitor("c:\\a.exe", valuesOf(kPermAsk));
    // The values are a view into the block, so the write changes one byte in place: 4 + 3 = 7 for
    // category 3 of slot 0.
    block->monitorValues(*index)[3] = kPermAllowed;
    EXPECT_EQ(readU32(driverView, 0), 1u);
    EXPECT_EQ(driverView[4 + 3], kPermAllowed);
    munmap(view, kPermissionBlockSize);
}

TEST(PermissionBlockLists, RemovalMovesLaterEntriesDownAndClearsTheFreedSlot) {
    auto block = PermissionBlock::createPrivate();
    for (const char* path : {"c:\\a.exe", "c:\\b.exe", "c:\\c.exe"}) {
        block->appendMonitor(path, valuesOf(kPermAsk));
        block->appendExec(path, kExecBlocked);
    }
    // The two lists shrink independently: the monitor list loses its first entry and keeps b and
    // c, the exec list loses its middle one and keeps a and c.
    block->removeMonitor(0);
    block->removeExec(1);
    ASSERT_EQ(block->monitorCount(), 2u);
    EXPECT_EQ(block->monitorKey(0), "c:\\b.exe");
    EXPECT_EQ(block->monitorKey(1), "c:\\c.exe");
    // Slot 2 is now beyond the count of 2. It must read as empty, not as a second copy of c.exe,
    // which moved down to slot 1.
    EXPECT_EQ(block->monitorKey(2), "");
    ASSERT_EQ(block->execCount(), 2u);
    EXPECT_EQ(block->execPath(0), "c:\\a.exe");
    EXPECT_EQ(block->execPath(1), "c:\\c.exe");
    EXPECT_FALSE(block->findMonitor("C:\\A.EXE"));
    EXPECT_EQ(block->findExec("C:\\C.EXE"), 1u);
}

TEST(PermissionBlockLists, FullListsRefuseFurtherEntries) {
    auto block = PermissionBlock::createPrivate();
    for (size_t i = 0; i < kMaxPermissionEntries; ++i) {
        const std::string path = "c:\\app" + std::to_string(i) + ".exe";
        ASSERT_TRUE(block->appendMonitor(path, valuesOf(kPermAsk)));
        ASSERT_TRUE(block->appendExec(path, kExecAllowed));
    }
    EXPECT_FALSE(block->appendMonitor("c:\\one-more.exe", valuesOf(kPermAsk)));
    // The higher-level setter has to pass the refusal on as well, since it appends when the path
    // is new.
    EXPECT_FALSE(setExecEntry(*block, "c:\\one-more.exe", kExecAllowed));
    EXPECT_EQ(block->findMonitor("c:\\app2047.exe"), 2047u);
}

TEST(PermissionBlockLists, LongKeysAreCutAndStillFoundByTheFullPath) {
    auto block = PermissionBlock::createPrivate();
    // 3 + 400 + 4 = 407 characters, more than the key field holds. The lookup must cut its
    // argument in the same way as the append did, or the entry could not be found again.
    const std::string path = "c:\\" + std::string(400, 'x') + ".exe";
    ASSERT_TRUE(block->appendMonitor(path, valuesOf(kPermAsk)));
    EXPECT_EQ(block->monitorKey(0).size(), kMaxKeyLength);
    EXPECT_EQ(block->findMonitor(path), 0u);
    EXPECT_EQ(block->bytes()[4 + 20 + kMaxKeyLength], 0) << "the key field stays terminated";
}

TEST(PermissionBlockLists, StoredCountAboveTheSlotsReadsAsFull) {
    auto block = PermissionBlock::createPrivate();
    block->appendMonitor("c:\\a.exe", valuesOf(kPermAsk));
    // Only this program writes the block, but a count beyond the slots must never send a reader past it.
    const auto bytes = block->bytes();
    // With both low bytes at 0xFF a little-endian count reads 65535, far above the 2048 slots.
    const_cast<uint8_t*>(bytes.data())[0] = 0xFF;
    const_cast<uint8_t*>(bytes.data())[1] = 0xFF;
    EXPECT_EQ(block->monitorCount(), kMaxPermissionEntries);
    EXPECT_FALSE(block->appendMonitor("c:\\b.exe", valuesOf(kPermAsk)));
}

struct ExecCase {
    const char* path;
    const char* stored; // nullptr: nothing stored
};

// A full path without an extension gets .exe, an existing extension is kept, and a name without a
// folder is refused. The dot in dir.v2 belongs to a folder, so app there still counts as having no
// extension.
TEST(PermissionBlockLists, ExecEntriesFollowTheExtensionAndFullPathRules) {
    const ExecCase cases[] = {
        {"c:\\tools\\runme", "c:\\tools\\runme.exe"},
        {"runme.exe", nullptr},
        {"runme", nullptr},
        {"C:\\Tools\\App.EXE", "c:\\tools\\app.exe"},
        {"c:\\dir.v2\\app", "c:\\dir.v2\\app.exe"},
        {"c:\\tools\\script.cmd", "c:\\tools\\script.cmd"},
    };
    for (const ExecCase& c : cases) {
        // A new block for each case, so a count of 0 or 1 below speaks for that case alone.
        auto block = PermissionBlock::createPrivate();
        const auto index = setExecEntry(*block, c.path, kExecAllowed);
        if (!c.stored) {
            EXPECT_FALSE(index) << c.path;
            EXPECT_EQ(block->execCount(), 0u) << c.path;
            continue;
        }
        ASSERT_TRUE(index) << c.path;
        EXPECT_EQ(block->execPath(*index), c.stored);
        // Found under either form: the path it was built from and the path it was stored as.
        EXPECT_EQ(block->findExec(c.path), index) << c.path;
        EXPECT_EQ(block->findExec(c.stored), index) << c.path;
        // Setting the same path again changes the flag of the one entry.
        EXPECT_EQ(setExecEntry(*block, c.path, kExecBlocked), index);
        EXPECT_EQ(block->execCount(), 1u);
        EXPECT_EQ(block->execFlag(*index), kExecBlocked);
    }
}

} // namespace
} // namespace hv
