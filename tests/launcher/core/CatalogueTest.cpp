// The two catalogue files read into the tables: encodings, limits, slots and failures.

#include "launcher/core/Catalogue.h"
#include "launcher/core/GameLaunch.h"
#include "platform/Gbk.h"
#include "platform/Process.h"
#include "tests/launcher/core/LauncherCoreTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Region file with one plain region, without billing servers or client arguments. The cases that
// are about the game list share it, so that the second file gives them nothing to trip over.
const std::string kOneRegion = regionListXml({{"电信一区", "10.0.0.1", "80", {}, {}}});

// Joins count copies of format, with each %d in copy i replaced by i: two copies of "r%d," give
// "r0,r1,". Calls can be nested because the inner one runs first and uses up its own markers,
// which leaves the outer one only those outside the inner text.
std::string repeated(int count, const std::string& format) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string item = format;
        // The search starts again from the front after each replacement. It ends because the
        // inserted text is digits only and cannot form a new marker.
        for (std::size_t at = item.find("%d"); at != std::string::npos; at = item.find("%d"))
            item.replace(at, 2, std::to_string(i));
        text += item;
    }
    return text;
}

} // namespace

// Chinese text is put into the news address, the names, the registry key, a file name and the
// client arguments, so that a field left out of the conversion to UTF-8 shows up as a mismatch.
TEST(Catalogue, GbkFilesFillEveryFieldAsUtf8) {
    LauncherFolder folder;
    TestGame game{"3", "幻想之地", "01101"};
    game.regKey = "Software\\Tenlo\\幻想";
    game.speFile = "bin\\幻想.dat";
    game.regions = {"电信一区", "网通二区"};
    writeCatalogue(gameListXml({game}, "http://news.example/新闻.html"),
                   regionListXml({{"电信一区",
                                   "10.0.0.1",
                                   "8080",
                                   {{"b1", 7000}, {"b2", 7001}},
                                   {{"3", "-region 一区"}}}}));
    LauncherState state;
    // loadCatalogue gives back an error or nothing, so ASSERT_FALSE means that both files were
    // read.
    ASSERT_FALSE(loadCatalogue(state));

    EXPECT_EQ(state.catalogue.newsUrl, "http://news.example/新闻.html");
    // The counts are asserted before the tables are indexed; otherwise the lines below would
    // compare entries that were not filled from the file.
    ASSERT_EQ(state.catalogue.gameCount, 1);
    const GameInfo& loaded = state.catalogue.games[0];
    EXPECT_EQ(loaded.Code, "3");
    EXPECT_EQ(loaded.codeValue, 3);
    EXPECT_EQ(loaded.Name, "幻想之地");
    EXPECT_EQ(loaded.Stages, "01101");
    // This value, Argsline, PatchEXE, ConfigEXE and CreateURL are not set above. They come from
    // the test support, which writes them for a game that leaves them alone.
    EXPECT_EQ(loaded.EXE, "game.exe");
    EXPECT_EQ(loaded.Argsline, "-fixed");
    EXPECT_EQ(loaded.RegKey, "Software\\Tenlo\\幻想");
    EXPECT_EQ(loaded.SpeFile, "bin\\幻想.dat");
    EXPECT_EQ(loaded.PatchEXE, "Patcher");
    EXPECT_EQ(loaded.ConfigEXE, "config.exe");
    EXPECT_EQ(loaded.CreateURL, "http://example.invalid/new");
    ASSERT_EQ(loaded.regionNameCount, 2);
    EXPECT_EQ(loaded.regionNames[1], "网通二区");
    // No install folder was registered for this game, and being listed in the catalogue does not
    // make it installed.
    EXPECT_FALSE(loaded.installed);

    ASSERT_EQ(state.catalogue.regionCount, 1);
    const RegionInfo& region = state.catalogue.regions[0];
    EXPECT_EQ(region.Name, "电信一区");
    EXPECT_EQ(region.PIP, "10.0.0.1");
    EXPECT_EQ(region.PPort, "8080");
    ASSERT_EQ(region.billingServerCount, 2);
    EXPECT_EQ(region.billingAddresses[1], "b2");
    EXPECT_EQ(region.billingPorts[1], 7001);
    // clientArgs is indexed by game code, not by position in the file: the only entry is for game
    // "3" and lands in slot 3.
    EXPECT_EQ(region.clientArgs[3], "-region 一区");

    const std::string log = folder.log();
    // Positions in the log prove the order: the game list is parsed before the region list, and
    // the closing message comes last.
    EXPECT_LT(log.find("解析游戏XML文件。"), log.find("解析区域XML文件。"));
    EXPECT_LT(log.find("解析区域XML文件。"), log.find("XML文件解析完毕。"));
}

// Either marker is enough by itself: the first case has a declaration and no byte-order mark, the
// second a mark and no declaration.
TEST(Catalogue, FilesThatDeclareUtf8AreReadAsUtf8) {
    const std::string games = "<Gamelist><Games><Game Code=\"1\"><Name>游戏</Name></Game>"
                              "</Games></Gamelist>";
    const std::string regions = "<Regionlist><Regions><Region><Name>一区</Name></Region>"
                                "</Regions></Regionlist>";
    const struct {
        const char* what;
        std::string prefix;
    } cases[] = {
        {"declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"},
        {"byte-order mark", "\xEF\xBB\xBF"},
    };
    for (const auto& c : cases) {
        // Folder and state are made anew for each case, so a name read in the first case cannot
        // satisfy the second.
        LauncherFolder folder;
        writeCatalogue(c.prefix + games, c.prefix + regions);
        LauncherState state;
        ASSERT_FALSE(loadCatalogue(state)) << c.what;
        EXPECT_EQ(state.catalogue.games[0].Name, "游戏") << c.what;
        EXPECT_EQ(state.catalogue.regions[0].Name, "一区") << c.what;
    }
}

// The files hold more than the tables keep, for instance 22 region names per game and 11 billing
// servers per region. Loading still succeeds, and entries such as g9, r19 and b9 in the last slots
// show that the first ones in file order are kept.
TEST(Catalogue, LimitsKeepEveryTableInside) {
    LauncherFolder folder;
    // The inner call expands first, so each game carries the region names r0 to r21, and the outer
    // call numbers only Code and Name.
    const std::string games =
        "<Gamelist><Games>" +
        repeated(12, "<Game Code=\"%d\"><Name>g%d</Name><Regions>" +
                         repeated(22, "<Region>r%d</Region>") + "</Regions></Game>") +
        "</Games></Gamelist>";
    const std::string regions =
        "<Regionlist><Regions>" +
        repeated(21, "<Region><Name>r%d</Name><BList>" +
                         repeated(11, "<BIP Port=\"7%d\">b%d</BIP>") + "</BList></Region>") +
        "</Regions></Regionlist>";
    writeCatalogue(games, regions);
    LauncherState state;
    ASSERT_FALSE(loadCatalogue(state));
    EXPECT_EQ(state.catalogue.gameCount, kMaxGames);
    EXPECT_EQ(state.catalogue.games[9].Name, "g9");
    EXPECT_EQ(state.catalogue.games[9].regionNameCount, kMaxGameRegions);
    EXPECT_EQ(state.catalogue.games[9].regionNames[19], "r19");
    EXPECT_EQ(state.catalogue.regionCount, kMaxRegions);
    EXPECT_EQ(state.catalogue.regions[19].billingServerCount, kMaxBillingServers);
    EXPECT_EQ(state.catalogue.regions[19].billingAddresses[9], "b9");
    // The port text is a 7 followed by the server's index, so server 9 has port 79.
    EXPECT_EQ(state.catalogue.regions[19].billingPorts[9], 79);
}

TEST(Catalogue, ArgumentSlotsMissingValuesAndChildOrder) {
    LauncherFolder folder;
    // Regions stands before Name to show that the order of the children does not matter. Of the
    // two Name elements the first counts, and the empty Region still takes a place in the list.
    const std::string games =
        "<Gamelist><Games>"
        "<Game Code=\"0\"><Regions><Region/></Regions><Name>first</Name><Name>second</Name>"
        "</Game></Games></Gamelist>";
    // Covers what a Gamecode can look like: too large, in range, negative, in range with no text,
    // and absent. Name follows Arglist, and the BIP stands directly under Region instead of in a
    // BList.
    const std::string regions = "<Regionlist><Regions><Region><Arglist>"
                                "<Args Gamecode=\"12\">twelve</Args>"
                                "<Args Gamecode=\"9\">nine</Args>"
                                "<Args Gamecode=\"-1\">negative</Args>"
                                "<Args Gamecode=\"2\"/>"
                                "<Args>nocode</Args>"
                                "</Arglist><Name>r</Name><BIP>outside BList</BIP>"
                                "</Region></Regions></Regionlist>";
    writeCatalogue(games, regions);
    LauncherState state;
    ASSERT_FALSE(loadCatalogue(state));

    EXPECT_EQ(state.catalogue.games[0].Name, "first");
    ASSERT_EQ(state.catalogue.games[0].regionNameCount, 1);
    EXPECT_EQ(state.catalogue.games[0].regionNames[0], "");

    const RegionInfo& region = state.catalogue.regions[0];
    EXPECT_EQ(region.Name, "r");
    // Both entries go to slot 9 in file order: "twelve" is written first, then "nine" replaces it.
    EXPECT_EQ(region.clientArgs[9], "nine") << "12 counts as 9, the later entry wins";
    EXPECT_EQ(region.clientArgs[2], "");
    // An Args element without a Gamecode counts as code 0.
    EXPECT_EQ(region.clientArgs[0], "nocode");
    // Only a BIP inside a BList is a billing server, so the one directly under Region adds
    // nothing.
    EXPECT_EQ(region.billingServerCount, 0);
    // Unlike a code that is too large, a negative one is not moved to a valid slot where its text
    // could be seen; the entry is dropped.
    for (const std::string& args : region.clientArgs)
        EXPECT_NE(args, "negative");
}

// A code is accepted only if its whole text is one ASCII digit, with no sign, space, leading zero
// or second character. A refused game costs only itself: loading succeeds and the next game takes
// its place in the table.
TEST(Catalogue, AGameWhoseCodeIsNotOneDigitIsSkippedWithAWarning) {
    const struct {
        // References such as &#10; are decoded by the XML parser, so the loader gets real line
        // breaks. Those values begin with a valid digit and are still refused, which shows that
        // the whole text is checked and not just its first character.
        std::string code; // as the attribute's text in the file
        bool kept;
    } cases[] = {
        {"0", true},
        {"9", true},
        {"", false},
        {"10", false},
        {"-1", false},
        {"+1", false},
        {" 1", false},
        {"1 ", false},
        {"01", false},
        {"a", false},
        {"１", false}, // a full-width digit
        {"1]&#10;[Launcher]&#10;UpdateServer=127.0.0.1:1&#10;[x", false},
        {"1&#13;", false},
    };
    for (const auto& c : cases) {
        LauncherFolder folder;
        writeCatalogue("<Gamelist><Games><Game Code=\"" + c.code +
                           "\"><Name>bad&lt;b&gt;</Name></Game><Game Code=\"4\"><Name>good</Name>"
                           "</Game></Games></Gamelist>",
                       kOneRegion);
        LauncherState state;
        ASSERT_FALSE(loadCatalogue(state)) << c.code;
        const std::string log = folder.log();
        if (c.kept) {
            ASSERT_EQ(state.catalogue.gameCount, 2) << c.code;
            EXPECT_EQ(state.catalogue.games[0].Code, c.code);
            // The code is a single digit here, so subtracting '0' gives its number: '9' - '0' is
            // 9.
            EXPECT_EQ(state.catalogue.games[0].codeValue, c.code[0] - '0');
            EXPECT_EQ(log.find("已跳过该游戏"), std::string::npos) << log;
            continue;
        }
        ASSERT_EQ(state.catalogue.gameCount, 1) << c.code;
        // The refused game leaves no gap: "good" is second in the file but sits at index 0.
        EXPECT_EQ(state.catalogue.games[0].Name, "good");
        EXPECT_EQ(state.catalogue.games[0].codeValue, 4);
        // The parser turns the name into bad<b>, and it is escaped again for the log, which
        // therefore shows the same entities as the file.
        EXPECT_NE(log.find("游戏《bad&lt;b&gt;》的Code"), std::string::npos) << log;
        EXPECT_NE(log.find("已跳过该游戏"), std::string::npos) << log;
        // The name reaches the log as text, never as markup.
        EXPECT_EQ(log.find("bad<b>"), std::string::npos) << log;
    }
}

// Quotes must come in pairs: "" has two and is kept, while a"b"c" has three and is dropped. An
// open quote would run on into whatever is appended after it, so the session values would melt
// into the region's last argument.
TEST(Catalogue, ClientArgumentsWithUnbalancedQuotesAreDroppedWithAWarning) {
    const struct {
        std::string args;
        bool kept;
    } cases[] = {
        {"-region 1", true}, {"-name \"一 区\" -x", true},
        {"\"\"", true},      {"-name \"一 区 -x", false},
        {"\"", false},       {"a\"b\"c\"", false},
    };
    for (const auto& c : cases) {
        LauncherFolder folder;
        TestGame game{"3", "g", "11110"};
        writeCatalogue(
            gameListXml({game}, ""),
            regionListXml({{"一区", "10.0.0.1", "80", {}, {{"3", c.args}, {"4", "-four"}}}}));
        LauncherState state;
        ASSERT_FALSE(loadCatalogue(state)) << c.args;
        const RegionInfo& region = state.catalogue.regions[0];
        // Dropping leaves the slot empty. The entry for game 4 beside it is untouched, as the next
        // check shows.
        EXPECT_EQ(region.clientArgs[3], c.kept ? c.args : "") << c.args;
        EXPECT_EQ(region.clientArgs[4], "-four") << c.args;
        // Both sides are bools: the warning must be missing exactly when the arguments are kept.
        EXPECT_EQ(folder.log().find("引号不成对") == std::string::npos, c.kept) << folder.log();

        // The session values after the region's arguments stay arguments of their own.
        state.choices.selectedGameIndex = 0;
        state.choices.clientProgramPath = "game.exe";
        state.choices.clientArgs = region.clientArgs[3];
        // The finished command line is split again, so the check is on separate arguments and not
        // on the text, where a swallowed value would still look present.
        const std::vector<std::string> arguments =
            splitCommandLine(buildClientCommandLine(state, {"战士", "tok", 1}));
        // Keeps end() - 3 inside the vector. The number of arguments in front differs from case to
        // case, so the three session values are compared from the back.
        ASSERT_GE(arguments.size(), 3u) << c.args;
        EXPECT_EQ(std::vector<std::string>(arguments.end() - 3, arguments.end()),
                  (std::vector<std::string>{"gameid:战士", "glt:tok", "rbs_no:1"}))
            << c.args;
    }
}

// Two limits are tested, file size and nesting depth. Passing either one must come back as an
// ordinary error that names the file and the reason, and must leave no games in the table.
TEST(Catalogue, OversizedOrDeeplyNestedFilesAreUnreadableNotACrash) {
    // Long but shallow: 200000 characters of text inside two elements, which must not be mistaken
    // for depth.
    const std::string deep = "<Gamelist><Games>" + std::string(200000, 'x') + "</Games></Gamelist>";
    std::string nested;
    std::string quoted; // each tag looks closed where the quoted value ends
    // Neither string closes its elements. The expected reason is nevertheless the depth, so that
    // check has to win over the complaint about missing end tags.
    for (int i = 0; i < 200000; ++i) {
        nested += "<a>";
        quoted += "<a x='/>'>";
    }
    const std::string validGames = gameListXml({{"1", "g"}}, "");
    // Stays just within the depth allowed. With a limit of 64, as in the messages below, Gamelist,
    // Games and Game are open and the loop opens 60 more, for i from 4 to 63, which makes 63 open
    // elements.
    const std::string nearLimit = [] {
        std::string text = "<Gamelist><Games><Game Code=\"1\"><Name>g</Name>";
        // Each round holds five <a> that open nothing: two in an attribute value, two in a comment
        // and one in CDATA. Counting them would add 300 levels over 60 rounds and get a readable
        // file refused.
        for (std::size_t i = 4; i < kMaxCatalogueNesting; ++i)
            text += "<n x='<a><a>' /><!-- <a><a> --><![CDATA[<a>]]><n>";
        // Has the same bounds as the loop above, so each <n> left open there gets its end tag.
        for (std::size_t i = 4; i < kMaxCatalogueNesting; ++i)
            text += "</n>";
        return text + "</Game></Games></Gamelist>";
    }();
    std::string oversized = validGames;
    // The padding is a comment inside the root element, so the file stays well formed and its size
    // alone is the reason to refuse it.
    oversized.insert(oversized.rfind("</Gamelist>"),
                     "<!--" + std::string(kMaxCatalogueFileBytes, ' ') + "-->");
    const struct {
        const char* what;
        std::string games;
        std::string regions;
        bool readable;
        // Plays no part in the readable cases, where the loop moves on before comparing it.
        CatalogueLoadError::File file;
        std::string reason;
    } cases[] = {
        {"long text", deep, kOneRegion, true, {}, ""},
        {"at the nesting limit", nearLimit, kOneRegion, true, {}, ""},
        {"nested game list", nested, kOneRegion, false, CatalogueLoadError::File::GameList,
         "nested deeper than 64"},
        {"nested behind quotes", "<Gamelist>" + quoted, kOneRegion, false,
         CatalogueLoadError::File::GameList, "nested deeper than 64"},
        {"nested region list", validGames, "<Regionlist>" + nested, false,
         CatalogueLoadError::File::RegionList, "nested deeper than 64"},
        {"oversized game list", oversized, kOneRegion, false, CatalogueLoadError::File::GameList,
         "larger than 4194304 bytes"},
    };
    for (const auto& c : cases) {
        LauncherFolder folder;
        writeCatalogue(c.games, c.regions);
        LauncherState state;
        const auto error = loadCatalogue(state);
        EXPECT_EQ(!error, c.readable) << c.what << ": " << (error ? error->description : "");
        if (!error)
            continue;
        EXPECT_EQ(error->file, c.file) << c.what;
        EXPECT_NE(error->description.find(c.reason), std::string::npos) << error->description;
        // Holds for the bad region list too, although its game list is valid: a failed load leaves
        // no games from the file that could be read.
        EXPECT_EQ(state.catalogue.gameCount, 0) << c.what;
    }
}

TEST(Catalogue, WhatFollowsTheRootElementIsNoPartOfTheFile) {
    // Read whole as they always were: an end-of-file mark, text or an instruction after it.
    for (const std::string& after : {std::string("\r\n\x1A"), std::string(" trailing text"),
                                     std::string("\n<?pi x?>"), std::string("<Other/>")}) {
        LauncherFolder folder;
        // The text goes after both files, so each must be read only as far as the end of its root
        // element. With "<Other/>" this means that a second root is ignored and not reported.
        writeCatalogue(gameListXml({{"1", "g"}}, "") + after, kOneRegion + after);
        LauncherState state;
        ASSERT_FALSE(loadCatalogue(state)) << after;
        EXPECT_EQ(state.catalogue.gameCount, 1) << after;
        EXPECT_EQ(state.catalogue.regionCount, 1) << after;
    }
}

TEST(Catalogue, AttributeValuesWithoutQuotesAreReadAsTheyAlwaysWere) {
    LauncherFolder folder;
    // Mixes the forms a value can take: bare, bare with spaces around the equals sign, bare right
    // before "/>", and in single or double quotes. The XML standard demands quotes, so the bare
    // ones need handling of their own.
    writeCatalogue("<Gamelist><Games><Game Code=1><Name>g</Name></Game><Game Code = 2 x=a/>"
                   "<Game Code='3' y=\"b c\"><Name>h</Name></Game></Games></Gamelist>",
                   "<Regionlist><Regions><Region><Name>r</Name><BList><BIP Port=7000>b</BIP>"
                   "</BList><Arglist><Args Gamecode=1>-x</Args></Arglist></Region></Regions>"
                   "</Regionlist>");
    LauncherState state;
    ASSERT_FALSE(loadCatalogue(state));
    // Three games prove that the slash in x=a/> ends the element. Taken as part of the value, it
    // would leave the second Game open with the third inside it.
    ASSERT_EQ(state.catalogue.gameCount, 3);
    EXPECT_EQ(state.catalogue.games[0].Name, "g");
    // This game has no Name element and is still kept, as its code is valid.
    EXPECT_EQ(state.catalogue.games[1].Code, "2");
    EXPECT_EQ(state.catalogue.games[2].Code, "3");
    EXPECT_EQ(state.catalogue.regions[0].billingPorts[0], 7000);
    EXPECT_EQ(state.catalogue.regions[0].clientArgs[1], "-x");
}

TEST(Catalogue, BrokenMultiByteNamesAreRefusedWithoutReadingPastTheFile) {
    // A byte-order mark, then names and values whose multi-byte sequences are cut off at the
    // end of the file: the parser the launcher once used read past its buffer on these.
    for (const std::string& broken :
         {std::string("\xEF\xBB\xBF<Gamelist><\xE4\xB8\xAD\xE6 a\xF0=\"\xF4"),
          std::string("\xEF\xBB\xBF<Gamelist><Games \xE6\x97\xA5\xF0\x9F=\"\">\xF4"),
          std::string("\xEF\xBB\xBF<Gamelist \xE6\x97=\"x\"><\xF0\x9F\x98 \xF4")}) {
        LauncherFolder folder;
        writeCatalogue(broken, kOneRegion);
        LauncherState state;
        const auto error = loadCatalogue(state);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->file, CatalogueLoadError::File::GameList);
        // The text is from the parser's own error names, so the file was refused while parsing and
        // not by the size or depth check.
        EXPECT_NE(error->description.find("XML_ERROR"), std::string::npos) << error->description;
        EXPECT_EQ(state.catalogue.gameCount, 0);
    }
}

// Element names are compared with regard to case, so GameList is not Gamelist, and a Region
// outside Regions is not picked up. Both files are well formed, so the result is a successful load
// with empty tables and not an error.
TEST(Catalogue, WrongRootsGiveEmptyTables) {
    LauncherFolder folder;
    writeCatalogue("<GameList><Games><Game><Name>x</Name></Game></Games></GameList>",
                   "<Regionlist><Region><Name>x</Name></Region></Regionlist>");
    LauncherState state;
    ASSERT_FALSE(loadCatalogue(state));
    EXPECT_EQ(state.catalogue.gameCount, 0);
    EXPECT_EQ(state.catalogue.regionCount, 0);
    EXPECT_EQ(state.catalogue.newsUrl, "");
}

TEST(Catalogue, UnreadableFilesNameTheFileAndTheParserError) {
    {
        LauncherFolder folder;
        writeCatalogue("<Gamelist><Games>", kOneRegion);
        LauncherState state;
        const auto error = loadCatalogue(state);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->file, CatalogueLoadError::File::GameList);
        EXPECT_FALSE(error->description.empty());
        // The log carries the same description as the returned error, after words that name the
        // file.
        EXPECT_NE(folder.log().find("无法读取游戏列表文件：" + error->description),
                  std::string::npos);
        // The game list is read first, and its failure ends the load before the region file is
        // begun.
        EXPECT_EQ(folder.log().find("解析区域XML文件。"), std::string::npos);
    }
    {
        LauncherFolder folder;
        writeCatalogue(gameListXml({}, ""), kOneRegion);
        // A file that is absent is reported in the same way as one that cannot be parsed, here
        // after the game list was read without trouble.
        std::filesystem::remove(folder / "XML" / "RegionList.xml");
        LauncherState state;
        const auto error = loadCatalogue(state);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->file, CatalogueLoadError::File::RegionList);
        EXPECT_NE(folder.log().find("无法读取区域列表文件："), std::string::npos);
    }
}

TEST(Catalogue, FilesAreFoundWithoutRegardToLetterCase) {
    LauncherFolder folder;
    // Folder and file names differ in case from the XML/RegionList.xml used above, which matters
    // on a file system that tells the two apart.
    std::filesystem::create_directories(folder / "xml");
    writeFile(folder / "xml" / "gamelist.XML", gameListXml({{"1", "g"}}, ""));
    writeFile(folder / "xml" / "RegionList.xml", kOneRegion);
    LauncherState state;
    ASSERT_FALSE(loadCatalogue(state));
    EXPECT_EQ(state.catalogue.gameCount, 1);
}

// Each character is the flag of one step. Short text is filled up with zeros, so "1" becomes
// 10000. Empty text, more than five characters or anything but 0 and 1 gives the default 11110. In
// "01101" the steps 1, 2 and 4 are set, so 4 is the last.
TEST(Stages, TextToStageSet) {
    const struct {
        const char* text;
        const char* stages; // the five flags
        int last;           // -1: none
    } cases[] = {
        {"01101", "01101", 4},  {"1", "10000", 0},     {"11110", "11110", 3},
        {"00000", "00000", -1}, {"", "11110", 3},      {"111111", "11110", 3},
        {"11a", "11110", 3},    {"0110 ", "11110", 3},
    };
    for (const auto& c : cases) {
        const StageSet set = stageSetFromText(c.text);
        for (int i = 0; i < kStageCount; ++i) {
            EXPECT_EQ(set.contains(i), c.stages[i] == '1') << c.text << " step " << i;
            // With last at -1 this expects false for each step: "00000" is valid text, not a
            // reason for the default, and has no last step.
            EXPECT_EQ(set.isLast(i), i == c.last) << c.text << " step " << i;
        }
    }
}
