// Which field a conversion error came from. An operation reads its fields as
// texts and converts them as it goes; the error it raises quotes the text but
// not the field, and an empty or blank text could be in any of them. Reading
// through FieldReadTrace remembers the order of the reads, so the error can be
// traced to the field it quotes. The error's own text is kept as it is; the
// field goes on a line of its own after it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/sheet_fields.h"

namespace siatkomir {

// The field as its label in the window calls it, in Polish.
const char* FieldLabel(Field field);

// Read-only fields over others, recording each text read. Writes go through.
class FieldReadTrace : public SheetFields {
public:
    explicit FieldReadTrace(const SheetFields& fields) : fields_(fields) {}

    std::string Text(Field field) const override;
    void SetText(Field, std::string_view) override {}
    bool Checked(Flag flag) const override { return fields_.Checked(flag); }
    void SetChecked(Flag, bool) override {}
    bool Edit1Enabled() const override { return fields_.Edit1Enabled(); }
    void SetEdit1Enabled(bool) override {}
    DecimalChoice RadioGroup1() const override { return fields_.RadioGroup1(); }
    void SetRadioGroup1(DecimalChoice) override {}
    std::string DecimalSign() const override { return fields_.DecimalSign(); }
    void SetDecimalSign(std::string_view) override {}
    std::string ImagePath() const override { return fields_.ImagePath(); }
    PictureSize Picture() const override { return fields_.Picture(); }

    // The message with a second line naming the field, when it is a conversion
    // error ("'%s' is not a valid ... value") and a field read last with that
    // text is known; else the message as it is:
    //   '' is not a valid floating point value.
    //   Pole: szerokość mapy w minutach (Edit5).
    std::string WithFieldNamed(const std::string& message) const;

private:
    const SheetFields& fields_;
    mutable std::vector<std::pair<Field, std::string>> reads_;
};

// Runs `operation` on the fields read through a trace; a conversion error it
// raises is raised again with its field named.
template <typename Operation>
auto NamingTheFailedField(const SheetFields& fields, Operation&& operation) {
    FieldReadTrace trace(fields);
    try {
        return operation(static_cast<const SheetFields&>(trace));
    } catch (const AppError& error) {
        const std::string named = trace.WithFieldNamed(error.what());
        if (named == error.what()) throw;
        throw AppError(named);
    }
}

}  // namespace siatkomir
