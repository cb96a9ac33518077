// SPDX-License-Identifier: MIT
// The port class over a library that has the four operations only, as one
// built before the optional status operation: it loads and works, and its
// ports are never away.
#include "FakePortFixture.h"
#include "NativeLibrary.h"

namespace {

using fakedashkin::Op;

TEST_F(FakePortTest, ALibraryWithoutTheStatusOperationLoadsAndItsPortsWork)
{
    EXPECT_EQ(dashkin::nativeLibrary().status, nullptr);
    auto port = openPort();
    fakedashkin::queueArrival("in");
    EXPECT_EQ(port->readString(), "in");
    EXPECT_TRUE(port->writeString("out"));
    EXPECT_EQ(writtenData(), (std::vector<std::string>{"o", "u", "t"}));
    EXPECT_FALSE(port->isAway());
    port->close();
    EXPECT_EQ(closes().size(), 1u);
}

} // namespace
