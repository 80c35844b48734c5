// The scans of one folder seen as a series of sheets: which files are scans
// (any extension the picture table lists), whether each has its .map beside it,
// the order in which a series is worked (sheet order), and which scan comes
// next. It reads folder listings and file existence only; it opens no picture
// and writes nothing.
//
// Sheet order: scans whose names decode as sheets first, from north to south
// (by the top-left corner's latitude), and within a row from west to east; two
// scans of one corner (a sheet and its quarter A, two formats of one sheet) by
// name. Names that are no sheet's come after them, by name (bytes).
//
//   M-34-037-A.jpg   51 00 N  18 00 E      first: the northernmost row
//   M-34-037-B.tif   51 00 N  18 15 E      east of it, whatever the format
//   M-34-037-C.png   50 50 N  18 00 E      the next row south
//   skan.jpg         (no sheet)            last
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace siatkomir {

struct FolderScan {
    std::string name;  // in the folder, no path
    bool hasMap = false;

    friend bool operator==(const FolderScan&, const FolderScan&) = default;
};

// Whether the name's extension is one the picture table lists (any letter case).
bool IsScanName(std::string_view name);

// True when scan `a` comes before scan `b` in sheet order (see above).
bool SheetOrderBefore(std::string_view a, std::string_view b);

// Whether the .map a save of this scan would write (beside it, named after
// it up to its first dot) exists.
bool HasMapBeside(const std::string& scanPath);

// The folder's scans (regular files, links to them included) in sheet order;
// empty for a folder that cannot be read.
std::vector<FolderScan> ScansOfFolder(const std::string& folder);

// "37 z 120 ma plik .map"; empty when the folder holds no scans.
std::string ProgressText(const std::vector<FolderScan>& scans);

// The first scan without a .map after `current` in sheet order, going round to
// the folder's first scan; never `current` itself. `current` need not be in
// the list (nor in the folder). Nothing when every other scan has its .map.
std::optional<std::string> NextWithoutMap(const std::vector<FolderScan>& scans, std::string_view current);

// The next sheet's scan, given the path its name would have with the current
// scan's extension (what the sheet-name encoding gives): that file when it
// exists, else one of the same name up to its extension, with the same
// extension in another letter case first, then the picture table's extensions
// in the picture dialog's order. Never `finished` (the scan just done).
std::optional<std::string> NextSheetScan(const std::string& sameExtensionPath, const std::string& finished);

}  // namespace siatkomir
