// Checks that a statement raises AppError with exactly the user's text.
#pragma once

#include <gtest/gtest.h>

#include "core/error.h"

// The failure line follows the statement inside the try, so it runs only if nothing was raised.
// Exceptions of other types pass through to the caller. The do/while makes the macro a single
// statement, usable in an unbraced if.
#define EXPECT_APP_ERROR(statement, expectedMessage)                             \
    do {                                                                         \
        try {                                                                    \
            statement;                                                           \
            ADD_FAILURE() << "no error raised, expected: " << (expectedMessage); \
        } catch (const ::siatkomir::AppError& error) {                           \
            EXPECT_EQ(std::string(error.what()), std::string(expectedMessage));  \
        }                                                                        \
    } while (0)
