// The sheet-name decoder on any file name: a decoded corner has its minutes in
// [0, 60] whatever folder the name sits in and whatever the case of its letters;
// a refused name leaves the fields as they were; the texts the decode step writes
// read back as the corner it decoded.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/convert.h"
#include "core/corner.h"
#include "core/error.h"
#include "core/sheet_fields.h"
#include "sheets/decode.h"

using namespace siatkomir;

namespace {

bool SameCorner(const MapCorner& a, const MapCorner& b) {
    return a.LonDegrees == b.LonDegrees && a.LatDegrees == b.LatDegrees && a.LonMinutes == b.LonMinutes &&
           a.LatMinutes == b.LatMinutes && a.Pixel == b.Pixel;
}

char ToggleCase(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);

    const MapCorner before(17, 45.0f, 49, 10.0f);
    MapCorner corner = before;
    corner.Pixel = PixelPos(5, 6);
    const bool decoded = DecodeSheetName(corner, path);
    Check(corner.Pixel == PixelPos(0, 0));
    if (decoded) {
        Check(corner.LonMinutes >= 0 && corner.LonMinutes <= 60);
        Check(corner.LatMinutes >= 0 && corner.LatMinutes <= 60);
    } else {
        Check(
            SameCorner(corner, MapCorner(before.LonDegrees, before.LonMinutes, before.LatDegrees, before.LatMinutes)));
    }

    // Only the base name counts, and neither letter's case.
    MapCorner elsewhere = before;
    Check(DecodeSheetName(elsewhere, "/mapy/M-34.old/" + path) == decoded);
    Check(SameCorner(elsewhere, corner));
    const std::size_t nameStart = path.rfind('/') + 1;  // npos + 1 == 0
    std::string otherCase = path;
    for (const std::size_t at : {nameStart, nameStart + 9})
        if (at < otherCase.size()) otherCase[at] = ToggleCase(otherCase[at]);
    MapCorner cased = before;
    Check(DecodeSheetName(cased, otherCase) == decoded);
    Check(SameCorner(cased, corner));

    // The decode step with either decimal sign, and with the empty one.
    for (const char* sign : {".", ",", ""}) {
        MemorySheetFields fields;
        fields.SetDecimalSign(sign);
        for (const Field field : {Field::MaskEdit1, Field::MaskEdit2, Field::MaskEdit3, Field::MaskEdit4})
            fields.SetText(field, "old");
        DecodeStep(fields, path);
        if (!decoded) {
            for (const Field field : {Field::MaskEdit1, Field::MaskEdit2, Field::MaskEdit3, Field::MaskEdit4})
                Check(fields.Text(field) == "old");
            continue;
        }
        const char separator = sign[0] == ',' ? ',' : '.';
        try {
            Check(StrToInt(fields.Text(Field::MaskEdit1)) == corner.LonDegrees);
            Check(StrToInt(fields.Text(Field::MaskEdit3)) == corner.LatDegrees);
            Check(std::fabs(StrToFloat(fields.Text(Field::MaskEdit2), separator) - corner.LonMinutes) <= 5e-5L);
            Check(std::fabs(StrToFloat(fields.Text(Field::MaskEdit4), separator) - corner.LatMinutes) <= 5e-5L);
        } catch (const AppError&) {
            std::abort();
        }
    }
    return 0;
}
