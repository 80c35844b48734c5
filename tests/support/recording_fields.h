// Sheet fields that log every text read and written, in order, to pin down
// which fields a command touches and when ("read Edit6; write MaskEdit4; ").
#pragma once

#include <string>
#include <string_view>

#include "core/sheet_fields.h"

namespace siatkomir::testing {

class RecordingFields : public MemorySheetFields {
public:
    mutable std::string log;

    std::string Text(Field field) const override {
        log += std::string("read ") + FieldName(field) + "; ";
        return MemorySheetFields::Text(field);
    }
    void SetText(Field field, std::string_view text) override {
        log += std::string("write ") + FieldName(field) + "; ";
        MemorySheetFields::SetText(field, text);
    }
};

}  // namespace siatkomir::testing
