// Where every control of the main window and of the scale window sits. These
// tables are the only place that knows positions, sizes, captions and tab stops;
// each window is built from its table in the order of the rows, so a later row
// lies above the earlier ones.
#pragma once

#include <array>
#include <stdexcept>
#include <string_view>

namespace siatkomir::layout {

enum class Kind {
    ScrollBox,  // bordered frame whose content scrolls
    Image,      // picture control, the content of a ScrollBox
    Edit,       // one-line text field
    MaskEdit,   // one-line text field (no input mask, so a plain Edit)
    Button,
    CheckBox,
    GroupBox,
    Label,
    RadioGroup,  // captioned group of radio items
    RadioItem,   // one item of a RadioGroup
};

struct Rect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

inline constexpr int kNoTabStop = -1;

struct Control {
    std::string_view Name;
    Kind Type;
    std::string_view Parent;  // empty: the window itself
    std::string_view Caption;
    Rect Bounds;           // in the parent's client area
    int Tab = kNoTabStop;  // order among the parent's children
    bool WordWrap = false;
};

inline constexpr std::string_view kWindowName = "Form1";
// The outer size is fixed; the toolkit decides how much of it is frame.
inline constexpr Rect kWindowOuter{196, 129, 788, 610};
// The client area never gets smaller than this, whatever frame the window
// manager draws: the enlarged settings panel must fit with a margin.
inline constexpr int kMinClientWidth = 780;
inline constexpr int kMinClientHeight = 576;

inline constexpr std::string_view kCaption = "Siatkomir (Ozi)";
inline constexpr std::string_view kCaptionBeforePath = "Siatkomir (Ozi)   ";

// The settings panel GroupBox2; its width alone tells which state it is in.
inline constexpr Rect kPanelCompact{272, 288, 233, 281};
inline constexpr Rect kPanelEnlarged{8, 8, 769, 561};
inline constexpr std::string_view kPanelCompactButton = "Ustawienia >>";
inline constexpr std::string_view kPanelEnlargedButton = "OK";
// Button10 keeps these distances from the panel's right and bottom edges.
inline constexpr int kButton10RightGap = 14;
inline constexpr int kButton10BottomGap = 8;

inline constexpr int kTimer1IntervalMs = 100;

// The aids laid over the window, outside the table as no setting or tab stop
// knows them. The free place right of "Zapisz", between it and the fields of
// corners 2 and 3: the shape check's notice above, the save's confirmation below.
inline constexpr Rect kShapeNotice{508, 229, 120, 38};
inline constexpr Rect kSavedNotice{508, 267, 120, 19};
// The red frame laid over a view's own frame when its corner is off the sheet's shape.
inline constexpr int kShapeMarkWidth = 3;

// The review of a folder's list: which scan of how many, and why the batch
// left it. Beside the "OK" boxes of corners 1 and 4, up to "Wczytaj Mapę"; it
// lets clicks through to the boxes beneath.
inline constexpr Rect kReviewNotice{152, 227, 118, 60};

// clang-format off
inline constexpr std::array kControls = std::to_array<Control>({
    // name          kind            parent        caption                                              left  top  width height tab
    {"ScrollBox1",  Kind::ScrollBox,  {},          {},                                                 {  8,   8, 260, 217},  0},
    {"Image1",      Kind::Image,      "ScrollBox1", {},                                                 {  0,   0, 249, 209}},
    {"ScrollBox2",  Kind::ScrollBox,  {},          {},                                                 {512,   8, 260, 217},  1},
    {"Image2",      Kind::Image,      "ScrollBox2", {},                                                 {  0,   0, 249, 209}},
    {"ScrollBox3",  Kind::ScrollBox,  {},          {},                                                 {512, 288, 260, 281},  2},
    {"Image3",      Kind::Image,      "ScrollBox3", {},                                                 {  0,   0, 249, 273}},
    {"ScrollBox4",  Kind::ScrollBox,  {},          {},                                                 {  8, 288, 260, 281},  3},
    {"Image4",      Kind::Image,      "ScrollBox4", {},                                                 {  0,   0, 249, 273}},
    {"Edit1x",      Kind::Edit,       {},          {},                                                 {  8, 232,  40,  21},  4},
    {"Edit2x",      Kind::Edit,       {},          {},                                                 {632, 232,  40,  21},  5},
    {"Edit3x",      Kind::Edit,       {},          {},                                                 {632, 264,  40,  21},  6},
    {"Edit4x",      Kind::Edit,       {},          {},                                                 {  8, 264,  40,  21},  7},
    {"Button1",     Kind::Button,     {},          "Wczytaj Mapę",                                     {272, 232, 121,  41},  8},
    {"GroupBox1",   Kind::GroupBox,   {},          "Współrzędne punktu (0,0)",                         {272,   8, 233, 169},  9},
    {"Button2",     Kind::Button,     "GroupBox1", "<",                                                { 16,  40,  25,  81},  0},
    {"Button5",     Kind::Button,     "GroupBox1", "UP",                                               { 56,  24, 121,  25},  3},
    {"Button3",     Kind::Button,     "GroupBox1", ">",                                                {192,  40,  25,  81},  2},
    {"Button4",     Kind::Button,     "GroupBox1", "DOWN",                                             { 56, 112, 121,  25},  1},
    {"MaskEdit1",   Kind::MaskEdit,   "GroupBox1", {},                                                 { 64,  80,  33,  21},  6},
    {"MaskEdit2",   Kind::MaskEdit,   "GroupBox1", {},                                                 {112,  80,  57,  21},  7},
    {"MaskEdit3",   Kind::MaskEdit,   "GroupBox1", {},                                                 { 64,  56,  33,  21},  4},
    {"MaskEdit4",   Kind::MaskEdit,   "GroupBox1", {},                                                 {112,  56,  57,  21},  5},
    {"CheckBox1",   Kind::CheckBox,   "GroupBox1", "Wczytaj automatycznie",                            { 48, 144, 145,  17},  8},
    {"Button6",     Kind::Button,     {},          "Zapisz",                                           {408, 232,  97,  41}, 10},
    {"Edit1y",      Kind::Edit,       {},          {},                                                 { 56, 232,  40,  21}, 12},
    {"Edit2y",      Kind::Edit,       {},          {},                                                 {680, 232,  40,  21}, 13},
    {"Edit3y",      Kind::Edit,       {},          {},                                                 {680, 264,  40,  21}, 14},
    {"Edit4y",      Kind::Edit,       {},          {},                                                 { 56, 264,  40,  21}, 15},
    {"Button8",     Kind::Button,     {},          "Zapisz, na wschód, wczytaj mapę",                  {272, 184, 233,  41}, 16},
    {"CheckBoxP1",  Kind::CheckBox,   {},          "OK",                                               {104, 232,  97,  17}, 18},
    {"CheckBoxP4",  Kind::CheckBox,   {},          "OK",                                               {104, 264,  97,  17}, 19},
    {"CheckBoxP3",  Kind::CheckBox,   {},          "OK",                                               {728, 264,  49,  17}, 20},
    {"CheckBoxP2",  Kind::CheckBox,   {},          "OK",                                               {728, 232,  49,  17}, 21},
    {"GroupBox2",   Kind::GroupBox,   {},          "Ustawienia mapy",                                  {272, 288, 233, 281}, 17},
    {"Label1",      Kind::Label,      "GroupBox2", "Szerekość mapy w minutach",                        { 16, 116, 135,  13}},
    {"Label2",      Kind::Label,      "GroupBox2", "Wysokość mapy w minutach",                         { 16,  68, 135,  13}},
    {"Label3",      Kind::Label,      "GroupBox2", "MM1B (metry/pixel)",                               { 16,  20,  91,  13}},
    {"Label4",      Kind::Label,      "GroupBox2", "plik w formacie L-35-001.xxx lub L-35-001-A.xxx",  { 16, 224, 136,  26}, kNoTabStop, true},
    {"Edit5",       Kind::Edit,       "GroupBox2", {},                                                 { 16, 132, 145,  21},  0},
    {"Edit6",       Kind::Edit,       "GroupBox2", " ",                                                { 16,  84, 145,  21},  1},
    {"Button7",     Kind::Button,     "GroupBox2", "Ustal MM1B",                                       {126,  32,  75,  25},  2},
    {"Edit_MM1B",   Kind::Edit,       "GroupBox2", {},                                                 { 16,  36,  97,  21},  3},
    {"CheckBox2",   Kind::CheckBox,   "GroupBox2", "Przenieś do podkatalogu",                          { 16, 160, 145,  17},  4},
    {"Edit1",       Kind::Edit,       "GroupBox2", {},                                                 { 16, 176, 145,  21},  5},
    {"Button9",     Kind::Button,     "GroupBox2", "info",                                             {184, 216,  35,  25},  6},
    {"CheckBox3",   Kind::CheckBox,   "GroupBox2", "Współrzędne z nazwy pliku",                        { 16, 208, 153,  17},  7},
    {"Button10",    Kind::Button,     "GroupBox2", "Ustawienia >>",                                    {128, 248,  91,  25},  8},
    {"RadioGroup1", Kind::RadioGroup, "GroupBox2", "Znak dziesiętny",                                  {328,  32, 129,  65},  9},
    // A group box places nothing inside itself: the items split its client
    // area below the caption.
    {"RadioGroup1Item0", Kind::RadioItem, "RadioGroup1", "Kropka",                                     {  8,  16, 113,  20},  0},
    {"RadioGroup1Item1", Kind::RadioItem, "RadioGroup1", "Przecinek",                                  {  8,  38, 113,  20},  1},
});
// clang-format on

// The scale window F_metry: the sheet at 1:1 above, the distance choices, the
// two points, the result and "OK" below. It can be resized and maximised; the
// scroll area keeps the client's full width, the other controls keep their places.
namespace scale {

inline constexpr std::string_view kWindowName = "F_metry";
inline constexpr std::string_view kCaption = "Parametr MM1B (metry na pixel)";
// The outer size, as for the main window, but only the size it opens with.
inline constexpr Rect kWindowOuter{212, 112, 804, 600};
// RadioGroup1's items fill a column of this many from top to bottom, then the next.
inline constexpr int kItemsPerColumn = 4;

// clang-format off
inline constexpr std::array kControls = std::to_array<Control>({
    // name          kind              parent        caption                     left  top  width height tab
    // The scroll area's width is always the client's (0 here).
    {"ScrollBox1",  Kind::ScrollBox,  {},           {},                         {  0,   0,   0, 425}, 0},
    {"Image1",      Kind::Image,      "ScrollBox1", {},                         {  0,   0, 529, 321}},
    {"RadioGroup1", Kind::RadioGroup, {},           "Wskaż odległość na mapie", {  0, 432, 265, 129}, 1},
    {"Edit1",       Kind::Edit,       {},           {},                         {568, 432, 121,  21}, 2},
    {"Edit2",       Kind::Edit,       {},           {},                         {568, 456, 121,  21}, 3},
    {"Edit3",       Kind::Edit,       {},           {},                         {568, 480, 121,  21}, 4},
    {"Button1",     Kind::Button,     {},           "OK",                       {584, 520,  75,  25}, 5},
});
// clang-format on

constexpr const Control& Find(std::string_view name) {
    for (const Control& control : kControls)
        if (control.Name == name) return control;
    // A misspelt name fails to compile where the lookup is constexpr.
    throw std::logic_error("no such control");
}

}  // namespace scale

}  // namespace siatkomir::layout
