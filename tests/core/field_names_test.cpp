/*
 * Checks that a conversion error raised while the sheet's fields are read gains a second line
 * naming the field that held the bad text. The corner builder runs as a callback that reads
 * through the fields it is handed, and the text quoted in the message is what ties the error to a
 * field. Errors that no read field accounts for must come through unchanged.
 */
#include "core/field_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/corner.h"
#include "expect_error.h"

namespace siatkomir {
namespace {

TEST(FieldNamesTest, AConversionErrorNamesTheFieldItsTextCameFrom) {
    const struct {
        const char* name;
        Field bad;
        const char* text;
        const char* shown;
    } cases[] = {
        {"empty width", Field::Edit5, "",
         "'' is not a valid floating point value.\nPole: szerokość mapy w minutach (Edit5)."},
        {"the height's initial blank", Field::Edit6, " ",
         "' ' is not a valid floating point value.\nPole: wysokość mapy w minutach (Edit6)."},
        {"latitude degrees", Field::MaskEdit3, "5l",
         "'5l' is not a valid integer value.\nPole: szerokość geograficzna punktu (0,0), stopnie (MaskEdit3)."},
        // Two bad fields: the first read, as the message itself is.
        {"latitude minutes before longitude degrees", Field::MaskEdit4, "",
         "'' is not a valid floating point value.\nPole: szerokość geograficzna punktu (0,0), minuty (MaskEdit4)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySheetFields fields;
        const std::pair<Field, const char*> good[] = {{Field::Edit5, "15"},     {Field::Edit6, "10"},
                                                      {Field::MaskEdit1, "18"}, {Field::MaskEdit2, "0"},
                                                      {Field::MaskEdit3, "51"}, {Field::MaskEdit4, "0"}};
        // All six fields get good texts first, so that the one overwritten below is the only cause
        // of failure.
        for (const auto& [field, text] : good)
            fields.SetText(field, text);
        fields.SetText(c.bad, c.text);
        // Bad longitude degrees would be reported as an invalid integer, so the floating point
        // message expected here proves that the latitude minutes were read first.
        if (c.bad == Field::MaskEdit4) fields.SetText(Field::MaskEdit1, "");
        EXPECT_APP_ERROR(NamingTheFailedField(fields, [](const SheetFields& f) { return BuildSheetCorners(f, '.'); }),
                         c.shown);
    }
}

TEST(FieldNamesTest, OtherErrorsAndUnreadTextsKeepTheirMessage) {
    MemorySheetFields fields;
    // The width is read before the other fields, so its overflow is raised before their missing
    // texts matter. That message quotes no text to match with a field.
    fields.SetText(Field::Edit5, "1e40");
    EXPECT_APP_ERROR(NamingTheFailedField(fields, [](const SheetFields& f) { return BuildSheetCorners(f, '.'); }),
                     "Floating point overflow");
    FieldReadTrace trace(fields);
    EXPECT_EQ(trace.WithFieldNamed("'x' is not a valid integer value"), "'x' is not a valid integer value")
        << "no field read held it";
}

}  // namespace
}  // namespace siatkomir
