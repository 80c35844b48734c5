/*
 * Maps corners to enum values and enum values to array slots, and keeps a job's fields in memory.
 * A flag or radio setter stores a changed state and then runs the shared click action, which
 * writes the dependent state back through the SheetFields interface.
 */
#include "core/sheet_fields.h"

namespace siatkomir {

namespace {
// Indexed by Field's value, so the order must follow the enum.
constexpr std::array<const char*, kFieldCount> kFieldNames = {
    "MaskEdit1", "MaskEdit2", "MaskEdit3", "MaskEdit4", "Edit5",  "Edit6",  "Edit_MM1B", "Edit1",
    "Edit1x",    "Edit1y",    "Edit2x",    "Edit2y",    "Edit3x", "Edit3y", "Edit4x",    "Edit4y",
};
}  // namespace

Field CornerXField(int corner) {
    // x and y alternate in the enum, hence the step of two: corner 3 is Edit1x + 4, Edit3x. The
    // corner is not range-checked.
    return static_cast<Field>(static_cast<int>(Field::Edit1x) + 2 * (corner - 1));
}
Field CornerYField(int corner) {
    return static_cast<Field>(static_cast<int>(Field::Edit1y) + 2 * (corner - 1));
}
Flag CornerFlag(int corner) {
    return static_cast<Flag>(static_cast<int>(Flag::CheckBoxP1) + corner - 1);
}

const char* FieldName(Field field) {
    return kFieldNames[static_cast<int>(field)];
}

std::string InitialText(Field field) {
    return field == Field::Edit6 ? " " : "";
}

void CheckBox2Click(SheetFields& fields) {
    fields.SetEdit1Enabled(fields.Checked(Flag::CheckBox2));
}

void RadioGroup1Click(SheetFields& fields) {
    fields.SetDecimalSign(fields.RadioGroup1() == DecimalChoice::Kropka ? "." : ",");
}

MemorySheetFields::MemorySheetFields() {
    for (int i = 0; i < kFieldCount; ++i)
        texts_[i] = InitialText(static_cast<Field>(i));
}

std::string MemorySheetFields::Text(Field field) const {
    return texts_[static_cast<int>(field)];
}

void MemorySheetFields::SetText(Field field, std::string_view text) {
    texts_[static_cast<int>(field)] = text;
}

bool MemorySheetFields::Checked(Flag flag) const {
    return flags_[static_cast<int>(flag)];
}

void MemorySheetFields::SetChecked(Flag flag, bool checked) {
    bool& state = flags_[static_cast<int>(flag)];
    // Setting the same state again runs no action.
    if (state == checked) return;
    // Stored before the action, because CheckBox2Click reads the flag back through Checked.
    state = checked;
    if (flag == Flag::CheckBox2) CheckBox2Click(*this);
}

void MemorySheetFields::SetRadioGroup1(DecimalChoice choice) {
    if (radio_ == choice) return;
    // Stored first here too: RadioGroup1Click derives the sign from the current choice.
    radio_ = choice;
    RadioGroup1Click(*this);
}

}  // namespace siatkomir

namespace siatkomir {
void MemorySheetFields::SetDecimalSign(std::string_view sign) {
    // Leaves the radio choice as it is.
    decimalSign_ = std::string(sign);
}
}  // namespace siatkomir
