// A sheet ready to save: top-left corner 19°30' E 50°20' N, 15 by 10 minutes,
// a 4000 by 2700 scan with all four corners fixed.
#pragma once

#include <map>
#include <string>

#include "core/sheet_fields.h"

namespace siatkomir::testing {

inline MemorySheetFields SheetReadyToSave(const std::string& imagePath) {
    MemorySheetFields fields;
    const std::map<Field, const char*> texts = {
        {Field::MaskEdit1, "19"}, {Field::MaskEdit2, "30"}, {Field::MaskEdit3, "50"}, {Field::MaskEdit4, "20"},
        {Field::Edit5, "15"},     {Field::Edit6, "10"},     {Field::Edit1x, "100"},   {Field::Edit1y, "120"},
        {Field::Edit2x, "3900"},  {Field::Edit2y, "110"},   {Field::Edit3x, "3910"},  {Field::Edit3y, "2600"},
        {Field::Edit4x, "95"},    {Field::Edit4y, "2610"},
    };
    for (const auto& [field, text] : texts)
        fields.SetText(field, text);
    for (int n = 1; n <= 4; ++n)
        fields.SetChecked(CornerFlag(n), true);
    fields.SetImagePath(imagePath);
    fields.SetPicture({4000, 2700});
    return fields;
}

}  // namespace siatkomir::testing
