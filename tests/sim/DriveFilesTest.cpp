// Drive C: may hold links that the simulated programs planted: the files the host writes there
// (the scenario's files and the bytes a `changed` event appends) never reach anything outside it.

#include "sim/DriveFiles.h"

#include "sim/SimHost.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace hv::sim {
namespace {

namespace fs = std::filesystem;

// Reads through links, and gives an empty string for a file that cannot be opened, so a match with
// non-empty text also proves that the file is there.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drive C: with a folder "App", and a file outside it that a planted link may point at.
struct PlantedLinks {
    test::ScopedXdg xdg;
    test::TempDir outside;
    // Members are initialised in the order they are declared: `xdg` and `outside` must stay above
    // the paths taken from them.
    std::string driveC = xdg.driveC();
    std::string victim = outside.file("victim");
    std::string source = outside.file("source.exe");

    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before a case plants its link.
    PlantedLinks() {
        fs::create_directories(driveC + "/App");
        std::ofstream(victim) << "the user's own file";
        std::ofstream(source) << "MZ-new";
    }
};

TEST(DriveFiles, ScenarioFilesAreNeverWrittenThroughALink) {
    struct Case {
        const char* what;
        const char* statement; // SRC stands for the copy's source
        std::function<void(PlantedLinks&)> plant;
        const char* error;  // the start of the line's error, "" for none
        // nullptr skips the check of drive C:, for the cases that only look at what happened
        // outside it.
        const char* inside; // the file of drive C: afterwards, relative; its content is `content`
        const char* content;
    };
    const Case cases[] = {
        {"the copy's target is a link to a file outside", "file \"C:\\App\\a.exe\" copy=SRC",
         [](PlantedLinks& p) { fs::create_symlink(p.victim, p.driveC + "/App/a.exe"); }, "", "App/a.exe",
         "MZ-new"},
        {"the copy's target is another name of a file outside", "file \"C:\\App\\a.exe\" copy=SRC",
         [](PlantedLinks& p) { fs::create_hard_link(p.victim, p.driveC + "/App/a.exe"); }, "", "App/a.exe",
         "MZ-new"},
        {"a folder of the copy is a link to a folder outside", "file \"C:\\Linked\\victim\" copy=SRC",
         [](PlantedLinks& p) { fs::create_directory_symlink(p.outside.path(), p.driveC + "/Linked"); },
         "f.scn:1: cannot create the folder of 'C:\\Linked\\victim': a link is in the way", nullptr, nullptr},
        {"an empty file's name is a link to a file not there yet", "file \"C:\\App\\new.exe\"",
         [](PlantedLinks& p) { fs::create_symlink(p.outside.file("new"), p.driveC + "/App/new.exe"); }, "",
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets fresh folders, so no link or changed file carries over to the next one.
        PlantedLinks p;
        c.plant(p);
        std::string statement = c.statement;
        // `copy=SRC` becomes `copy="<path of source.exe>"`; the last case has no SRC and is parsed
        // as it stands.
        if (const size_t at = statement.find("SRC"); at != std::string::npos)
            statement.replace(at, 3, "\"" + p.source + "\"");
        const ScenarioParseResult parsed = parseScenario(statement + "\n", "f.scn");
        ASSERT_TRUE(parsed.errors.empty()) << parsed.errors[0];

        const std::vector<std::string> errors = createDriveFiles(parsed.scenario, p.driveC, "f.scn");

        EXPECT_EQ(contentOf(p.victim), "the user's own file");
        // Matters for the dangling link: a write that followed it would create this file.
        EXPECT_FALSE(fs::exists(p.outside.file("new")));
        // `*c.error` is the first character of the expected text, so "" is false and asks for no
        // errors.
        EXPECT_EQ(errors.size(), *c.error ? 1u : 0u);
        if (!errors.empty()) {
            // `rfind` from position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
        }
        if (c.inside) {
            // `symlink_status` does not follow links, so a link left in place fails here even when
            // it leads to a regular file. A hard link would pass, and is told apart by the two
            // contents.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.driveC + "/" + c.inside)));
            EXPECT_EQ(contentOf(p.driveC + "/" + c.inside), c.content);
        }
    }
}

TEST(DriveFiles, AChangedProgramIsNeverAppendedToThroughALink) {
    const struct {
        const char* what;
        std::function<void(PlantedLinks&)> plant;
    } cases[] = {
        {"the program is a link to a file outside",
         [](PlantedLinks& p) { fs::create_symlink(p.victim, p.driveC + "/App/app.exe"); }},
        {"the program is another name of a file outside",
         [](PlantedLinks& p) { fs::create_hard_link(p.victim, p.driveC + "/App/app.exe"); }},
        {"its folder is a link to a folder outside",
         [](PlantedLinks& p) {
             // `remove` takes only an empty folder, which App still is here; its name must be free
             // before the link can take it.
             fs::remove(p.driveC + "/App");
             fs::create_directory_symlink(p.outside.path(), p.driveC + "/App");
             fs::rename(p.victim, p.outside.file("app.exe"));
             // The final check reads `victim`, so it has to follow the rename; the old path would
             // read as empty.
             p.victim = p.outside.file("app.exe");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlantedLinks p;
        c.plant(p);
        SimHost host(Scenario{});
        // The planted name is App/app.exe, so the event's spelling matches it only when case is
        // ignored.
        EXPECT_EQ(host.inject("changed \"C:\\APP\\App.exe\"", 0), "");
        EXPECT_EQ(contentOf(p.victim), "the user's own file");
        EXPECT_TRUE(host.takeNotification()) << "the change is reported all the same";
    }
}

} // namespace
} // namespace hv::sim
