// A calibration template as the program holds it once pusty.map has been read.
#pragma once

#include <string>

#include "mapfile/calibration_template.h"

namespace siatkomir::testing {

inline CalibrationTemplate LoadedTemplate(const std::string& text) {
    CalibrationTemplate calibration;
    calibration.SetText(text);
    calibration.SetTemplateLoaded();
    return calibration;
}

}  // namespace siatkomir::testing
