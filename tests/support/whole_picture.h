// Waiting, with the event loop running, for a scan's rows to have all arrived.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include "ui/picture_session.h"

namespace siatkomir::testing {

inline void WaitForWholePicture(const PictureSession& session) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.BeingDecoded(); }, 10000));
}

}  // namespace siatkomir::testing
