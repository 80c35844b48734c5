/*
 * Checks the chain that picks the scan to open next: names sorted by map sheet, a folder's scans
 * listed with whether they have a .map, the next scan found from those, and at the end the file
 * and folder the open dialog starts with. Scans are one-byte files in a TempDir, so the results
 * rest on names and on which files exist, not on pictures. The last test covers the text file that
 * carries the last scan's path from one run to the next.
 */
#include "series/folder_scans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "series/dialog_start.h"
#include "series/last_scan.h"
#include "temp_dir.h"

namespace siatkomir {
namespace {

using testing::TempDir;

// The stream is a temporary, closed at the end of the statement, so the file is on disk when this
// returns. An existing file is cut back to the one byte. The folder must be there already:
// ofstream makes none.
void Touch(const std::string& path) {
    std::ofstream(path) << "x";
}

TEST(FolderScansTest, SheetOrderRunsNorthToSouthThenWestToEastWithOtherNamesLast) {
    // Shuffled on purpose; the expected order is the table's.
    const std::vector<std::string> expected = {
        "M-34-025-A.jpg",  // 51 20 N 18 00 E
        "M-34-025-B.TIF",  // east of it, another format
        "M-34-026-A.png",  // further east
        "M-34-025-C.jpg",  // 51 10 N: the next row south
        "M-34-025-D.jpg",
        "M-34-037-A.jpg",  // 51 00 N
        "L-34-001.jpg",    // 48 00 N, a 30' x 20' sheet
        "L-35-001.jpg",    // the next zone east
        "a-skan.jpg",      // no sheet: by name, after every sheet
        "skan.jpg",
    };
    // Each index from 0 to 9 stands here once. A row added to the table needs its index here too,
    // or the two lists differ in length.
    std::vector<std::string> names = {expected[7], expected[3], expected[9], expected[0], expected[5],
                                      expected[2], expected[8], expected[1], expected[6], expected[4]};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return SheetOrderBefore(a, b); });
    EXPECT_EQ(names, expected);
}

TEST(FolderScansTest, AFolderListsItsScansWithTheirMapsAndCountsThem) {
    TempDir dir;
    // Of these eight files four are scans: the three .map files and the .txt are left out. C.PNG
    // shows that an upper-case extension counts.
    for (const char* name : {"M-34-025-B.tif", "M-34-025-A.jpg", "M-34-025-A.map", "M-34-025-C.PNG", "M-34-025-C.map",
                             "notatki.txt", "M-34-025-D.kopia.jpg", "M-34-025-D.map"})
        Touch(dir / name);
    std::filesystem::create_directory(dir / "M-34-026-A.jpg");  // a folder is no scan
    const std::vector<FolderScan> scans = ScansOfFolder(dir.path().string());
    const std::vector<FolderScan> expected = {
        {"M-34-025-A.jpg", true},
        {"M-34-025-B.tif", false},
        {"M-34-025-C.PNG", true},
        {"M-34-025-D.kopia.jpg", true},  // its .map is named up to the first dot
    };
    EXPECT_EQ(scans, expected);
    // Three of the four entries above are true; B.tif has no .map. An empty list gives no text,
    // not a count of 0 out of 0.
    EXPECT_EQ(ProgressText(scans), "3 z 4 ma plik .map");
    EXPECT_EQ(ProgressText({}), "");
    EXPECT_TRUE(ScansOfFolder(dir / "none").empty());
}

TEST(FolderScansTest, NextWithoutMapGoesOnInSheetOrderAndRoundToTheStart) {
    const std::vector<FolderScan> scans = {
        {"M-34-025-A.jpg", false}, {"M-34-025-B.jpg", true}, {"M-34-025-C.jpg", false},
        {"M-34-025-D.jpg", true},  {"skan.jpg", false},
    };
    // The list is already in sheet order. From A.jpg the search passes B.jpg, which has a .map,
    // and stops at C.jpg. B.png is not in the list, yet it still has a place in the order, after
    // A.jpg, so the answer is again C.jpg and not the first scan.
    const struct {
        const char* name;
        const char* current;
        const char* next;
    } cases[] = {
        {"the next one after the current", "M-34-025-A.jpg", "M-34-025-C.jpg"},
        {"past those with a .map", "M-34-025-B.jpg", "M-34-025-C.jpg"},
        {"a name that is no sheet last", "M-34-025-C.jpg", "skan.jpg"},
        {"round to the start, never itself", "skan.jpg", "M-34-025-A.jpg"},
        {"current not in the folder", "M-34-025-B.png", "M-34-025-C.jpg"},
        {"no current scan: the first", "", "M-34-025-A.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextWithoutMap(scans, c.current).value_or("(none)"), c.next) << c.name;
    // The one scan without a .map is the current one, and going round must not come back to it.
    EXPECT_FALSE(NextWithoutMap({{"a.jpg", true}, {"b.jpg", false}}, "b.jpg").has_value());
}

TEST(FolderScansTest, TheNextSheetsScanInAnyFormatSameExtensionFirst) {
    TempDir dir;
    const std::string f = dir.path().string() + "/";
    const struct {
        const char* name;
        std::vector<const char*> files;
        const char* expected;  // "" for none
    } cases[] = {
        {"the same extension", {"M-34-025-B.jpg", "M-34-025-B.png"}, "M-34-025-B.jpg"},
        {"same extension in another case before other formats", {"M-34-025-B.JPG", "M-34-025-B.bmp"}, "M-34-025-B.JPG"},
        {"the dialog's order: tif before png", {"M-34-025-B.png", "M-34-025-B.tif"}, "M-34-025-B.tif"},
        {"jpeg is an extension of its own", {"M-34-025-B.png", "M-34-025-B.jpeg"}, "M-34-025-B.jpeg"},
        {"upper-case other format", {"M-34-025-B.TIFF"}, "M-34-025-B.TIFF"},
        {"other sheets and other files are no match", {"M-34-025-C.png", "M-34-025-B.map", "M-34-025-B.txt"}, ""},
        {"a longer name is another scan", {"M-34-025-B.kopia.png"}, ""},
    };
    for (const auto& c : cases) {
        // Files of the case before must go first, or they could answer for this one.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(entry);
        for (const char* file : c.files)
            Touch(f + file);
        const std::string expected = *c.expected ? f + c.expected : "(none)";
        EXPECT_EQ(NextSheetScan(f + "M-34-025-B.jpg", f + "M-34-025-A.jpg").value_or("(none)"), expected) << c.name;
    }
    // The scan just finished is never the next one.
    Touch(f + "M-34-025-A.png");
    // A.jpg itself is not there, so A.png would be its match in another format, were it not the
    // scan passed as finished.
    EXPECT_FALSE(NextSheetScan(f + "M-34-025-A.jpg", f + "M-34-025-A.png").has_value());
}

// Sets up an empty home folder and a scans folder where sheet A has its .map and B and C have
// none. The current folder starts equal to the home folder, the state in which the last run's
// folder may be used. The tests change the facts step by step, so a later expectation rests on
// those set before it.
class DialogStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "scans");
        for (const char* name : {"M-34-025-A.jpg", "M-34-025-A.map", "M-34-025-B.tif", "M-34-025-C.png"})
            Touch(dir / (std::string("scans/") + name));
        facts.homeFolder = dir / "home";
        facts.currentFolder = dir / "home";
    }
    std::string Scan(const char* name) { return dir / (std::string("scans/") + name); }
    TempDir dir;
    DialogStartFacts facts;
};

TEST_F(DialogStartTest, AnOpenScanStaysUnlessSaveAndNextFindsTheNextOne) {
    facts.imagePath = Scan("M-34-025-A.jpg");
    EXPECT_EQ(ChooseDialogStart(facts).file, facts.imagePath) << "a plain open keeps the scan";

    facts.afterSeriesStep = true;
    facts.nextSheet = Scan("M-34-025-B.jpg");
    EXPECT_EQ(ChooseDialogStart(facts).file, Scan("M-34-025-B.tif")) << "the next sheet as TIFF";

    // The end of the row: with coordinates from names, the next scan without a .map.
    facts.nextSheet = Scan("M-34-026-A.jpg");
    // No scan of 026-A is there in any format. Unless coordinates come from names, the open scan
    // stays; otherwise the search for a scan without a .map goes on from A and finds B.tif.
    EXPECT_EQ(ChooseDialogStart(facts).file, facts.imagePath) << "coordinates typed in: as always";
    facts.coordinatesFromName = true;
    EXPECT_EQ(ChooseDialogStart(facts).file, Scan("M-34-025-B.tif"));
    facts.nextSheet.reset();
    EXPECT_EQ(ChooseDialogStart(facts).file, Scan("M-34-025-B.tif")) << "no name for the next sheet";
}

TEST_F(DialogStartTest, WithoutAScanTheLastRunsFolderOnlyInPlaceOfTheHomeFolder) {
    EXPECT_EQ(ChooseDialogStart(facts).file, "") << "nothing remembered: as always";
    EXPECT_EQ(ChooseDialogStart(facts).folder, "");

    facts.lastScan = Scan("M-34-025-B.tif");
    EXPECT_EQ(ChooseDialogStart(facts).file, Scan("M-34-025-B.tif")) << "unfinished: that scan again";
    facts.lastScan = Scan("M-34-025-A.jpg");
    EXPECT_EQ(ChooseDialogStart(facts).file, Scan("M-34-025-B.tif")) << "finished: the next without .map";
    facts.currentFolder.clear();
    EXPECT_EQ(ChooseDialogStart(facts).file, Scan("M-34-025-B.tif")) << "started in a folder that is gone";

    facts.currentFolder = dir / "scans";
    EXPECT_EQ(ChooseDialogStart(facts).file, "") << "started in a folder of its own: that one";
    EXPECT_EQ(ChooseDialogStart(facts).folder, "");

    facts.currentFolder = dir / "home";
    // With these two, every scan in the folder has its .map. The file is then empty but the folder
    // is still given, with a slash at its end.
    Touch(dir / "scans/M-34-025-B.map");
    Touch(dir / "scans/M-34-025-C.map");
    EXPECT_EQ(ChooseDialogStart(facts).file, "") << "a finished folder: nothing picked";
    EXPECT_EQ(ChooseDialogStart(facts).folder, dir / "scans/");

    facts.lastScan = dir / "gone/M-34-025-A.jpg";
    EXPECT_EQ(ChooseDialogStart(facts).folder, "") << "a folder that is gone: as always";
}

TEST(LastScanTest, WrittenWholeAndReadWithoutFussWhenMissingOrDamaged) {
    TempDir dir;
    const std::string path = dir / "state/siatkomir/ostatni-skan.txt";
    EXPECT_EQ(ReadLastScan(path), "") << "missing";
    // The folders state/siatkomir do not exist yet, so the write has to make them.
    WriteLastScan(path, "/mapy/M-34-037-A.jpg");
    EXPECT_EQ(ReadLastScan(path), "/mapy/M-34-037-A.jpg");
    WriteLastScan(path, "/mapy/line\nbreak.jpg");  // cannot be kept: the previous stays
    EXPECT_EQ(ReadLastScan(path), "/mapy/M-34-037-A.jpg");
    // The text is a std::string because the binary row starts with a zero byte, where a plain
    // literal would end. A path that does not start with a slash is read as none.
    const struct {
        const char* name;
        std::string text;
        const char* scan;
    } cases[] = {
        {"CR LF", "ostatni_skan=/a/b.jpg\r\n", "/a/b.jpg"},
        {"other lines first", "# x\nklucz=1\nostatni_skan=/a/b.jpg", "/a/b.jpg"},
        {"relative path", "ostatni_skan=b.jpg\n", ""},
        {"empty", "", ""},
        {"binary", std::string("\0\xff\xfe", 3), ""},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        EXPECT_EQ(ReadLastScan(path), c.scan) << c.name;
    }
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(ReadLastScan(path), "") << "a folder in its place";
}

}  // namespace
}  // namespace siatkomir
