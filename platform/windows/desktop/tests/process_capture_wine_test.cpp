// The process audio capture under Wine, which has no process-loopback audio device: the start fails with the
// system's result and leaves the capture failed, which a stop still ends; a second stop is refused.
#include <gtest/gtest.h>

#include "desktop_wine_fixture.h"

namespace {

class ProcessCaptureWine : public velmora_test::Desktop_Host_Test {
protected:
    ProcessCaptureWine() : Desktop_Host_Test("desktop_test_host.exe") {}
};

TEST_F(ProcessCaptureWine, StartWithoutALoopbackDeviceFailsAndTheFailedCaptureStops)
{
    using Row = std::vector<std::string>;
    for (const char* include_tree : {"1", "0"}) {
        auto values = host({"process-capture", "1234", include_tree});
        ASSERT_EQ(values["start"].size(), 1u) << include_tree;
        EXPECT_EQ(values["start"][0].size(), 8u);
        EXPECT_EQ(values["start"][0][0], '8') << values["start"][0];  // a failure's HRESULT
        EXPECT_EQ(values["stop"], Row{"0"});
        EXPECT_EQ(values["second-stop"], Row{"8007139F"});
    }
}

}  // namespace
