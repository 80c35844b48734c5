// Where the picture dialog starts, with which scan already picked, so that Enter
// in it goes on with the series. The rules, in order:
//
//   a scan is open, after save-and-next   the next sheet's scan in any format
//                                         (see NextSheetScan); else, when the
//                                         coordinates come from the names, the
//                                         next scan of the folder without a .map
//                                         in sheet order; else the open scan
//   a scan is open, otherwise             the open scan (as always)
//   no scan yet, started elsewhere than   the current folder, nothing picked
//   the home folder                       (as always)
//   no scan yet, started in the home      the folder of the scan opened last (in
//   folder (a desktop's launcher) or in   an earlier run): that scan when it has
//   a folder that is gone                 no .map yet, else the next one without
//                                         a .map in sheet order, else nothing
//
// It looks at the disk (which files exist) and decides; it opens no dialog.
#pragma once

#include <optional>
#include <string>

namespace siatkomir {

struct DialogStartFacts {
    std::string imagePath;                 // the open scan's path; empty before the first
    bool afterSeriesStep = false;          // save-and-next has just stepped the fields
    std::optional<std::string> nextSheet;  // the next sheet's path in the open scan's extension
    bool coordinatesFromName = false;
    std::string currentFolder;  // empty when it is gone
    std::string homeFolder;
    std::string lastScan;  // from the state file; empty for none
};

struct DialogStart {
    std::string file;    // picked at the start (full path); empty for none
    std::string folder;  // where the dialog opens when no file is picked; empty: the current folder
};

DialogStart ChooseDialogStart(const DialogStartFacts& facts);

}  // namespace siatkomir
