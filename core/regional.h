// The user's regional decimal separator, read from the locale once by each
// program at start and handed on as a parameter from then on: it is the one
// place that looks at the locale, and it leaves the locale as it found it.
// A separator of several bytes cannot be one character of a field's text, so
// '.' stands in for it.
#pragma once

namespace siatkomir {

char RegionalDecimalSeparator();

}  // namespace siatkomir
