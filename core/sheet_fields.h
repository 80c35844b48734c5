// The state of one calibration job: the main window's named values, read and
// written as text at the moment an operation runs. There is no other copy of
// this state; the window implements SheetFields over its controls, tests over
// MemorySheetFields. Conversions of the texts live in convert.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace siatkomir {

enum class Field {
    MaskEdit1,  // longitude of corner 1, whole degrees
    MaskEdit2,  // longitude of corner 1, minutes
    MaskEdit3,  // latitude of corner 1, whole degrees
    MaskEdit4,  // latitude of corner 1, minutes
    Edit5,      // sheet width in minutes
    Edit6,      // sheet height in minutes
    Edit_MM1B,  // metres per pixel, shown and stored only
    Edit1,      // subfolder for finished sheets
    Edit1x,
    Edit1y,
    Edit2x,
    Edit2y,
    Edit3x,
    Edit3y,
    Edit4x,
    Edit4y,
};
inline constexpr int kFieldCount = 16;

enum class Flag {
    CheckBox1,  // "Wczytaj automatycznie"
    CheckBox2,  // "Przenieś do podkatalogu"
    CheckBox3,  // "Współrzędne z nazwy pliku"
    CheckBoxP1,
    CheckBoxP2,
    CheckBoxP3,
    CheckBoxP4,  // corner n is fixed
};
inline constexpr int kFlagCount = 7;

// Corner n (1..4) -> its position fields and fixed flag.
Field CornerXField(int corner);
Field CornerYField(int corner);
Flag CornerFlag(int corner);

const char* FieldName(Field field);

// Initial texts of the fields: all empty except Edit6, which holds one blank.
std::string InitialText(Field field);

struct PictureSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// RadioGroup1's items.
enum class DecimalChoice { Kropka = 0, Przecinek = 1 };

class SheetFields {
public:
    virtual ~SheetFields() = default;

    virtual std::string Text(Field field) const = 0;
    virtual void SetText(Field field, std::string_view text) = 0;

    // Setting a flag whose state changes runs its click action (CheckBox2Click).
    virtual bool Checked(Flag flag) const = 0;
    virtual void SetChecked(Flag flag, bool checked) = 0;

    // Edit1 is open for editing only while CheckBox2 is checked.
    virtual bool Edit1Enabled() const = 0;
    virtual void SetEdit1Enabled(bool enabled) = 0;

    // Choosing an item that differs from the current one runs RadioGroup1Click.
    virtual DecimalChoice RadioGroup1() const = 0;
    virtual void SetRadioGroup1(DecimalChoice choice) = 0;

    // One character (UTF-8), or empty for the character with code 0.
    virtual std::string DecimalSign() const = 0;
    virtual void SetDecimalSign(std::string_view sign) = 0;

    // The file last confirmed in the picture dialog, as file-system bytes.
    virtual std::string ImagePath() const = 0;
    // The size of corner view 1: the picture's, or the empty view's 249 x 209.
    virtual PictureSize Picture() const = 0;
};

inline constexpr PictureSize kEmptyViewSize{249, 209};

// The click actions the flags and the radio group run; shared by every SheetFields.
void CheckBox2Click(SheetFields& fields);
void RadioGroup1Click(SheetFields& fields);

// Plain in-memory fields with the initial contents; for tests and tools.
class MemorySheetFields : public SheetFields {
public:
    MemorySheetFields();

    std::string Text(Field field) const override;
    void SetText(Field field, std::string_view text) override;
    bool Checked(Flag flag) const override;
    void SetChecked(Flag flag, bool checked) override;
    bool Edit1Enabled() const override { return edit1Enabled_; }
    void SetEdit1Enabled(bool enabled) override { edit1Enabled_ = enabled; }
    DecimalChoice RadioGroup1() const override { return radio_; }
    void SetRadioGroup1(DecimalChoice choice) override;
    std::string DecimalSign() const override { return decimalSign_; }
    void SetDecimalSign(std::string_view sign) override;
    std::string ImagePath() const override { return imagePath_; }
    PictureSize Picture() const override { return picture_; }

    void SetImagePath(std::string path) { imagePath_ = std::move(path); }
    void SetPicture(PictureSize size) { picture_ = size; }

private:
    std::array<std::string, kFieldCount> texts_;
    std::array<bool, kFlagCount> flags_{};
    bool edit1Enabled_ = true;
    DecimalChoice radio_ = DecimalChoice::Kropka;
    std::string decimalSign_ = ".";
    std::string imagePath_;
    PictureSize picture_ = kEmptyViewSize;
};

}  // namespace siatkomir
