// What the player keeps between runs: resume positions, recent movies and
// settings, each in a file of the test's own folder, as good, damaged and
// foreign files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "RecentFiles.h"
#include "ResumeStore.h"
#include "Settings.h"
#include "StateFile.h"
#include "scratch_dir.h"

namespace {

// Gives each test a scratch folder, helpers that write and read files byte for byte, and a
// warnings list that the classes under test fill through collect().
class StateFolder : public testing::Test {
protected:
    std::string path(const std::string& name) const { return scratch.path(name); }

    static void writeText(const std::string& file, const std::string& text)
    {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    static std::string readText(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Files in the folder: an atomic write leaves no temporary behind.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty listing. The order is whatever readdir
        // returns, so the tests compare it only against a single name.
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(dir);
        }
        return names;
    }

    // Warnings the classes under test gave.
    std::vector<std::string> warnings;
    // Each store built with this callback appends to the fixture's warnings, and tests count them
    // to check that a problem is reported once.
    std::function<void(const std::string&)> collect()
    {
        return [this](const std::string& text) { warnings.push_back(text); };
    }

    scratch_dir scratch;
    // Declared after scratch so that scratch is built first and root already names the folder.
    const std::string folder = scratch.root;
};

// The defaults match the size and times written in the resume lines below, so movieAt(path) equals
// an entry read back from those lines.
MovieIdentity movieAt(const std::string& path, int64_t size = 1000, int64_t seconds = 1700000000,
                      int64_t nanoseconds = 5)
{
    MovieIdentity movie;
    movie.path = path;
    movie.size = size;
    movie.modifiedSeconds = seconds;
    movie.modifiedNanoseconds = nanoseconds;
    return movie;
}

TEST(StateFileFolders, FollowTheXdgVariablesOrTheHomeFolder)
{
    const struct {
        const char* name;
        const char* stateHome;  // null: unset
        const char* configHome;
        const char* home;
        const char* state;
        const char* config;
    } cases[] = {
        {"variables set", "/s", "/c", "/h", "/s/zarn-player", "/c/zarn-player"},
        {"variables unset", nullptr, nullptr, "/h", "/h/.local/state/zarn-player", "/h/.config/zarn-player"},
        {"empty variables count as unset", "", "", "/h", "/h/.local/state/zarn-player", "/h/.config/zarn-player"},
        {"relative variables count as unset", "s", "c", "/h", "/h/.local/state/zarn-player",
         "/h/.config/zarn-player"},
        {"no home and no variables: nowhere", nullptr, nullptr, nullptr, "", ""},
    };
    // The process's own values come back at the end.
    struct Saved {
        const char* name;
        const char* value;
        bool had;
    } saved[] = {{"XDG_STATE_HOME", nullptr, false}, {"XDG_CONFIG_HOME", nullptr, false}, {"HOME", nullptr, false}};
    // Reserved so the pushes never reallocate: s.value points into these strings and must stay
    // valid until the restore at the end.
    std::vector<std::string> keep;
    keep.reserve(3);
    for (Saved& s : saved) {
        const char* value = std::getenv(s.name);
        s.had = value != nullptr;
        // An unset variable is kept as an empty string with had false, so the restore unsets it
        // instead of setting it empty.
        keep.push_back(value != nullptr ? value : "");
        s.value = keep.back().c_str();
    }
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("XDG_STATE_HOME", c.stateHome);
        set("XDG_CONFIG_HOME", c.configHome);
        set("HOME", c.home);
        // In the relative case XDG_STATE_HOME is "s", which is not absolute, so the home fallback
        // /h/.local/state/zarn-player is expected.
        EXPECT_EQ(StateFile::stateFolder(), c.state);
        EXPECT_EQ(StateFile::configFolder(), c.config);
    }
    for (const Saved& s : saved) {
        set(s.name, s.had ? s.value : nullptr);
    }
}

// Line feed, carriage return and backslash become two-character escapes, while space and tab stay
// as they are.
TEST(StateFileEscape, KeepsAnyPathOnOneLine)
{
    const struct {
        const char* path;
        const char* line;
    } cases[] = {
        {"/plain/movie.zrn", "/plain/movie.zrn"},
        {"/with space/and\ttab.zrn", "/with space/and\ttab.zrn"},
        {"/line\nfeed\rreturn.zrn", "/line\\nfeed\\rreturn.zrn"},
        {"/back\\slash\\n.zrn", "/back\\\\slash\\\\n.zrn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each path must come back unchanged after escape and then unescape.
        EXPECT_EQ(StateFile::escape(c.path), c.line);
        std::string back;
        EXPECT_TRUE(StateFile::unescape(c.line, &back));
        EXPECT_EQ(back, c.path);
    }
    std::string path;
    // unescape refuses an escape it does not know and a backslash with nothing after it.
    EXPECT_FALSE(StateFile::unescape("/unknown\\t escape", &path));
    EXPECT_FALSE(StateFile::unescape("/lone backslash\\", &path));
}

// Writing twice to one file checks replacement. The folder checks then show that missing parents
// are made with mode 0700 and that no temporary is left beside the result.
TEST_F(StateFolder, AnAtomicWriteMakesTheFoldersAndLeavesNoTemporary)
{
    std::string error;
    const std::string file = path("a/b/file");
    ASSERT_TRUE(StateFile::writeAtomically(file, "one\n", &error)) << error;
    ASSERT_TRUE(StateFile::writeAtomically(file, "two\n", &error)) << error;
    EXPECT_EQ(readText(file), "two\n");
    struct stat info;
    ASSERT_EQ(stat(path("a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(listing(), std::vector<std::string>{"a"});
    std::vector<std::string> inner;
    DIR* dir = opendir(path("a/b").c_str());
    ASSERT_NE(dir, nullptr);
    // Names starting with a dot are skipped, which drops . and .. from the comparison.
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            inner.push_back(entry->d_name);
        }
    }
    closedir(dir);
    EXPECT_EQ(inner, std::vector<std::string>{"file"});

    // A folder that cannot be made (a file is in its place) is a failure.
    writeText(path("blocker"), "x");
    // The failure message must name the path that could not be made.
    EXPECT_FALSE(StateFile::writeAtomically(path("blocker/file"), "x", &error));
    EXPECT_NE(error.find("blocker"), std::string::npos) << error;
}

TEST_F(StateFolder, ResumeFilesGoodDamagedAndForeign)
{
    // Each line holds the position, size, modification seconds and nanoseconds, then the escaped
    // path up to the end of the line, spaces included. The second path holds an escaped line feed.
    const std::string good = std::string(ResumeStore::HEADER) + "\n" +
        "754.250 1000 1700000000 5 /videos/a movie.zrn\n" + "61.000 20 1 999999999 /videos/b\\nc.zrn\n";
    const std::string header = std::string(ResumeStore::HEADER) + "\n";
    // Going by the cases, a file that stops partway through the format or has a bad line is
    // damaged. A file with another first line, binary data or too large a size is foreign. "last
    // line cut short" drops the final "rn\n", which leaves the last line without its line feed.
    const struct {
        const char* name;
        std::string text;  // "-" for no file, "/" for a folder in its place
        StateFile::LoadResult result;
        size_t entries;
    } cases[] = {
        {"no file yet", "-", StateFile::LOAD_MISSING, 0},
        {"two movies", good, StateFile::LOAD_GOOD, 2},
        {"no movie", header, StateFile::LOAD_GOOD, 0},
        {"empty file", "", StateFile::LOAD_DAMAGED, 0},
        {"cut short in the header", "zarn-player res", StateFile::LOAD_DAMAGED, 0},
        {"last line cut short", good.substr(0, good.size() - 3), StateFile::LOAD_DAMAGED, 0},
        {"position not a number", header + "soon 1000 1700000000 5 /a.zrn\n", StateFile::LOAD_DAMAGED, 0},
        {"position not finite", header + "nan 1000 1700000000 5 /a.zrn\n", StateFile::LOAD_DAMAGED, 0},
        {"negative position", header + "-4.0 1000 1700000000 5 /a.zrn\n", StateFile::LOAD_DAMAGED, 0},
        {"negative size", header + "4.0 -1000 1700000000 5 /a.zrn\n", StateFile::LOAD_DAMAGED, 0},
        {"size beyond 64 bits", header + "4.0 99999999999999999999 1 5 /a.zrn\n", StateFile::LOAD_DAMAGED, 0},
        {"nanoseconds of a second or more", header + "4.0 1000 1 1000000000 /a.zrn\n", StateFile::LOAD_DAMAGED, 0},
        {"a field missing", header + "4.0 1000 1700000000 /a.zrn\n", StateFile::LOAD_DAMAGED, 0},
        {"relative path", header + "4.0 1000 1700000000 5 a.zrn\n", StateFile::LOAD_DAMAGED, 0},
        {"unknown escape in the path", header + "4.0 1000 1 5 /a\\x.zrn\n", StateFile::LOAD_DAMAGED, 0},
        {"a later version's file", "zarn-player resume 2\n4.0 1000 1 5 /a.zrn\n", StateFile::LOAD_FOREIGN, 0},
        {"another program's file", "[Desktop Entry]\nName=x\n", StateFile::LOAD_FOREIGN, 0},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), StateFile::LOAD_FOREIGN, 0},
        {"far too large", header + std::string(2 * 1024 * 1024, 'x'), StateFile::LOAD_FOREIGN, 0},
        {"a folder in its place", "/", StateFile::LOAD_UNREADABLE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("resume");
        // Each case starts from nothing, because a previous case may have left a file or a folder
        // at the path; remove_all clears either one.
        std::filesystem::remove_all(file);
        if (c.text == "/") {
            mkdir(file.c_str(), 0700);
        } else if (c.text != "-") {
            writeText(file, c.text);
        }
        ResumeStore store(file, collect());
        std::vector<ResumeStore::Entry> entries;
        EXPECT_EQ(store.load(&entries), c.result);
        // Entries stay empty for every result but good, so a partly valid file gives none of its
        // lines.
        EXPECT_EQ(entries.size(), c.entries);
    }

    std::filesystem::remove_all(path("resume"));
    writeText(path("resume"), good);
    ResumeStore store(path("resume"), collect());
    std::vector<ResumeStore::Entry> entries;
    ASSERT_EQ(store.load(&entries), StateFile::LOAD_GOOD);
    ASSERT_EQ(entries.size(), 2u);
    // The movieAt defaults match the first line's size and times.
    EXPECT_EQ(entries[0].movie, movieAt("/videos/a movie.zrn"));
    EXPECT_DOUBLE_EQ(entries[0].position, 754.25);
    // The escaped \n in the file comes back as a real line feed in the path.
    EXPECT_EQ(entries[1].movie, movieAt("/videos/b\nc.zrn", 20, 1, 999999999));
    EXPECT_DOUBLE_EQ(entries[1].position, 61.0);
}

// From the cases: a movie under 60 seconds is never kept. Otherwise the position must lie between
// 5 % and 95 % of the duration, bounds included, so for 60 s the positions 3.0 and 57.0 pass while
// 2.9 and 57.1 do not. A NaN position or an infinite duration is refused.
TEST(ResumeStoreRules, NotForShortMoviesNorTheFirstAndLastFivePercent)
{
    const struct {
        double position, duration;
        bool resumed;
    } cases[] = {
        {30.0, 59.9, false},  // under a minute
        {3.0, 60.0, true},    // 5 % of a minute: the first position kept
        {2.9, 60.0, false},
        {57.0, 60.0, true},   // 95 %: the last position kept
        {57.1, 60.0, false},
        {754.0, 6300.0, true},
        {0.0, 6300.0, false},
        {6300.0, 6300.0, false},
        {std::nan(""), 6300.0, false},
        {300.0, std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " of " << c.duration);
        EXPECT_EQ(ResumeStore::worthResuming(c.position, c.duration), c.resumed);
    }
}

TEST_F(StateFolder, ALeftMovieResumesOnlyAsTheSameFile)
{
    ResumeStore store(path("state/resume"), collect());
    const MovieIdentity movie = movieAt("/videos/long movie.zrn");
    double position = -1.0;
    EXPECT_FALSE(store.find(movie, 6300.0, &position));
    // leave writes the position with three decimals, so 754.5 becomes 754.500, followed by the
    // identity fields from movieAt.
    ASSERT_TRUE(store.leave(movie, 754.5, 6300.0));
    EXPECT_EQ(readText(path("state/resume")),
              std::string(ResumeStore::HEADER) + "\n754.500 1000 1700000000 5 /videos/long movie.zrn\n");

    // find matches only when the path, the size and both modification time fields are all equal; a
    // change in any one of them counts as another file.
    const struct {
        const char* name;
        MovieIdentity movie;
        bool found;
    } cases[] = {
        {"the same file", movie, true},
        {"another size: replaced", movieAt(movie.path, 1001), false},
        {"another modification time: edited", movieAt(movie.path, 1000, 1700000000, 6), false},
        {"another path", movieAt("/videos/other.zrn"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        position = -1.0;
        EXPECT_EQ(store.find(c.movie, 6300.0, &position), c.found);
        if (c.found) {
            EXPECT_DOUBLE_EQ(position, 754.5);
        }
    }
    // Watched to the end: the movie is forgotten and starts at the beginning.
    ASSERT_TRUE(store.leave(movie, 6290.0, 6300.0));
    EXPECT_FALSE(store.find(movie, 6300.0, &position));
    EXPECT_EQ(readText(path("state/resume")), std::string(ResumeStore::HEADER) + "\n");
    EXPECT_TRUE(warnings.empty());
}

// The file starts full with MAX_MOVIES movies, and two stores share it. The expected result holds
// only if each leave starts from the file's current contents; otherwise the second write would
// lose the first store's movie.
TEST_F(StateFolder, TwoPlayersKeepEachOthersMoviesAndTheOldestGoes)
{
    const std::string file = path("resume");
    std::string text = std::string(ResumeStore::HEADER) + "\n";
    for (size_t i = 0; i < ResumeStore::MAX_MOVIES; ++i) {
        text += "100.000 1000 1700000000 5 /videos/" + std::to_string(i) + ".zrn\n";
    }
    writeText(file, text);
    ResumeStore first(file, collect());
    ResumeStore second(file, collect());
    ASSERT_TRUE(first.leave(movieAt("/videos/new one.zrn"), 200.0, 1000.0));
    ASSERT_TRUE(second.leave(movieAt("/videos/new two.zrn"), 300.0, 1000.0));

    std::vector<ResumeStore::Entry> entries;
    ASSERT_EQ(first.load(&entries), StateFile::LOAD_GOOD);
    ASSERT_EQ(entries.size(), ResumeStore::MAX_MOVIES);
    // Newest first: new two, then new one, then the old list in its order. The last two old movies
    // fall off to keep the list at MAX_MOVIES, so the last old one kept is number MAX_MOVIES - 3.
    EXPECT_EQ(entries[0].movie.path, "/videos/new two.zrn");
    EXPECT_EQ(entries[1].movie.path, "/videos/new one.zrn");
    EXPECT_EQ(entries[2].movie.path, "/videos/0.zrn");
    EXPECT_EQ(entries.back().movie.path, "/videos/197.zrn");
    // Only the resume file remains, so neither write left a temporary behind.
    EXPECT_EQ(listing(), std::vector<std::string>{"resume"});
}

TEST_F(StateFolder, ADamagedOrForeignResumeFileIsIgnoredWithOneWarningThenReplaced)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"damaged", std::string(ResumeStore::HEADER) + "\n754.5 1000 17000"},
        {"foreign", "something else entirely\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        const std::string file = path(c.name);
        writeText(file, c.text);
        ResumeStore store(file, collect());
        const MovieIdentity movie = movieAt("/videos/a.zrn");
        double position = -1.0;
        // find is called twice to show the problem is reported once per store; the warning must
        // name the file and say it was ignored.
        EXPECT_FALSE(store.find(movie, 6300.0, &position));
        EXPECT_FALSE(store.find(movie, 6300.0, &position));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(file), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("ignored"), std::string::npos) << warnings[0];

        // leave replaces the bad file with a good one, after which find succeeds without a new
        // warning.
        ASSERT_TRUE(store.leave(movie, 754.5, 6300.0));
        EXPECT_TRUE(store.find(movie, 6300.0, &position));
        EXPECT_DOUBLE_EQ(position, 754.5);
        EXPECT_EQ(warnings.size(), 1u);
    }
}

TEST_F(StateFolder, AResumeFileThatCannotBeWrittenWarnsOnceAndIsLeftAlone)
{
    // A folder where the file should be: it can be neither read nor replaced.
    mkdir(path("resume").c_str(), 0700);
    // Every leave fails in both setups below, but the store warns only on the first failure.
    ResumeStore unreadable(path("resume"), collect());
    EXPECT_FALSE(unreadable.leave(movieAt("/a.zrn"), 100.0, 1000.0));
    EXPECT_FALSE(unreadable.leave(movieAt("/b.zrn"), 100.0, 1000.0));
    EXPECT_EQ(warnings.size(), 1u);

    warnings.clear();
    writeText(path("blocker"), "x");
    ResumeStore unwritable(path("blocker/resume"), collect());
    EXPECT_FALSE(unwritable.leave(movieAt("/a.zrn"), 100.0, 1000.0));
    EXPECT_FALSE(unwritable.leave(movieAt("/b.zrn"), 100.0, 1000.0));
    ASSERT_EQ(warnings.size(), 1u);
    // The blocking file's content must stay untouched.
    EXPECT_NE(warnings[0].find("not kept"), std::string::npos) << warnings[0];
    EXPECT_EQ(readText(path("blocker")), "x");
}

TEST_F(StateFolder, MovieIdentityIsTheAbsolutePathSizeAndModificationTime)
{
    writeText(path("movie.zrn"), "12345");
    MovieIdentity movie;
    ASSERT_TRUE(MovieIdentity::of(path("movie.zrn"), &movie));
    EXPECT_EQ(movie.path, path("movie.zrn"));
    // The size is the file's byte count, which is 5 for "12345".
    EXPECT_EQ(movie.size, 5);

    const std::string here = std::filesystem::current_path().string();
    // Opened by a relative name from inside the folder, the identity must equal the one from the
    // absolute path. The old working folder is restored before the comparison.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    MovieIdentity relative;
    EXPECT_TRUE(MovieIdentity::of("movie.zrn", &relative));
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(relative, movie);

    // A missing path and a folder are both refused.
    EXPECT_FALSE(MovieIdentity::of(path("missing.zrn"), &movie));
    EXPECT_FALSE(MovieIdentity::of(folder, &movie));
}

TEST_F(StateFolder, RecentMoviesTopTenWithoutRepeats)
{
    RecentFiles recent(path("recent"), collect());
    EXPECT_TRUE(recent.list().empty());
    // After twelve adds the list runs from 11 down to 2, since it holds ten. Adding 5 again moves
    // it to the front instead of repeating it, which gives the expected order.
    for (int i = 0; i < 12; ++i) {
        recent.add("/videos/" + std::to_string(i) + ".zrn");
    }
    recent.add("/videos/5.zrn");
    const std::vector<std::string> expected = {"/videos/5.zrn", "/videos/11.zrn", "/videos/10.zrn",
                                               "/videos/9.zrn", "/videos/8.zrn",  "/videos/7.zrn",
                                               "/videos/6.zrn", "/videos/4.zrn",  "/videos/3.zrn",
                                               "/videos/2.zrn"};
    EXPECT_EQ(recent.list(), expected);
    // A second player sees the same list.
    EXPECT_EQ(RecentFiles(path("recent")).list(), expected);

    recent.remove("/videos/9.zrn");
    // Removing 9 leaves nine entries, and 8 moves up to index 3 after 5, 11 and 10.
    EXPECT_EQ(recent.list().size(), 9u);
    EXPECT_EQ(recent.list()[3], "/videos/8.zrn");
    recent.clear();
    EXPECT_TRUE(recent.list().empty());
    // clear keeps the header line, so the file stays a valid empty list.
    EXPECT_EQ(readText(path("recent")), std::string(RecentFiles::HEADER) + "\n");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(StateFolder, RecentFilesGoodDamagedAndForeign)
{
    const std::string header = std::string(RecentFiles::HEADER) + "\n";
    // In the repeats case the second /a is dropped, which leaves eleven distinct paths, and only
    // the first ten are kept. A relative path or a cut-short last line throws away the whole list,
    // not only the bad line.
    const struct {
        const char* name;
        std::string text;
        size_t count;
        bool warned;
    } cases[] = {
        {"good", header + "/a.zrn\n/b\\nc.zrn\n", 2, false},
        {"repeats and more than ten are dropped",
         header + "/a\n/a\n/1\n/2\n/3\n/4\n/5\n/6\n/7\n/8\n/9\n/10\n", 10, false},
        {"relative path", header + "a.zrn\n", 0, true},
        {"last line cut short", header + "/a.zrn\n/b.z", 0, true},
        {"foreign", "<?xml version=\"1.0\"?>\n<xbel/>\n", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        writeText(path("recent"), c.text);
        RecentFiles recent(path("recent"), collect());
        // list is asked twice so that a damaged file is shown to warn only once.
        EXPECT_EQ(recent.list().size(), c.count);
        EXPECT_EQ(recent.list().size(), c.count);
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    }
    // A damaged list is replaced by the next movie opened.
    RecentFiles recent(path("recent"), collect());
    recent.add("/new.zrn");
    EXPECT_EQ(recent.list(), std::vector<std::string>{"/new.zrn"});
}

TEST(RecentFilesMenuLabel, NumbersTheFirstNineAndShowsThePathAsItIs)
{
    // Indexes 0 to 8 get an &-prefixed digit from 1 to 9 and later ones a plain number. A & in the
    // path is doubled so it shows as itself, and a tab is shown as ?.
    const struct {
        size_t index;
        const char* path;
        const char* label;
    } cases[] = {
        {0, "/videos/a.zrn", "&1 /videos/a.zrn"},
        {8, "/videos/Tom & Jerry.zrn", "&9 /videos/Tom && Jerry.zrn"},
        {9, "/videos/tab\there.zrn", "10 /videos/tab?here.zrn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RecentFiles::menuLabel(c.index, c.path), c.label);
    }
}

TEST_F(StateFolder, SettingsKeepUnknownKeysAndFallBackWhenDamaged)
{
    const std::string file = path("config/settings");
    Settings settings(file, collect());
    // With no file yet, getBool returns the default it is given.
    EXPECT_TRUE(settings.getBool(Settings::RESUME, true));
    ASSERT_TRUE(settings.setBool(Settings::RESUME, false));
    EXPECT_FALSE(settings.getBool(Settings::RESUME, true));
    // A second Settings reads back what the first one wrote.
    EXPECT_FALSE(Settings(file).getBool(Settings::RESUME, true));

    writeText(file, std::string(Settings::HEADER) + "\nlater-key=some value\nresume=off\n");
    // setBool rewrites the file as it now stands: the unknown later-key line stays in place and
    // only the resume line changes.
    ASSERT_TRUE(settings.setBool(Settings::RESUME, true));
    EXPECT_EQ(readText(file), std::string(Settings::HEADER) + "\nlater-key=some value\nresume=on\n");

    // An unknown value falls back to the default without a warning. A line without =, a key with a
    // space or a missing header falls back with one warning, and getBool is asked twice to show
    // that the warning comes once.
    const struct {
        const char* name;
        std::string text;
        bool warned;
    } cases[] = {
        {"a value this version does not know", std::string(Settings::HEADER) + "\nresume=maybe\n", false},
        {"a line without a key", std::string(Settings::HEADER) + "\nresume\n", true},
        {"a key with a space", std::string(Settings::HEADER) + "\nre sume=off\n", true},
        {"foreign", "resume=off\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        writeText(file, c.text);
        Settings fresh(file, collect());
        EXPECT_TRUE(fresh.getBool(Settings::RESUME, true));
        EXPECT_TRUE(fresh.getBool(Settings::RESUME, true));
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    }
}

}  // namespace
