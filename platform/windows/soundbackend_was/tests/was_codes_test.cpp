// The Windows backend's code names, the texts of Windows result codes and the failure lines.
#include <gtest/gtest.h>

#include "windows/soundbackend_was/common/was_codes.h"

namespace com::velmora::audio::was {
namespace {

TEST(WasCodes, NamesComeFromTheGenericTableThenTheBackendsOwn)
{
    const struct {
        int32_t code;
        const char* name;
    } cases[] = {
        {0, "OK"},
        {-5, "UNKNOWN_DEVICETYPE"},
        {-101, "NOT_CONNECTED"},
        {-131, "ALREADY_STARTED"},
        {-141, "GETBUFFER"},
        {-144, "INVALID_CONTEXT_ID"},
        {-502, "CALL_OUT_OF_ORDER"},
        {-103, "GETTING_PROPERTY_VAR_NAME"},
        // The device manager maps these to client errors of their own; they have no name.
        {-16, "unknown error"},
        {-2572, "unknown error"},
        {-3, "unknown error"},
        {-110, "unknown error"},
        {7, "unknown error"},
    };
    for (const auto& c : cases) EXPECT_STREQ(error_name(c.code), c.name) << c.code;
}

TEST(WasCodes, ResultCodeTexts)
{
    EXPECT_EQ(hresult_text(0x88890008u, "ignored"), "AUDCLNT_E_UNSUPPORTED_FORMAT");
    EXPECT_EQ(hresult_text(0x88890001u, ""), "AUDCLNT_E_NOT_INITIALIZED");
    EXPECT_EQ(hresult_text(0x88890017u, ""), "AUDCLNT_E_CPUUSAGE_EXCEEDED");
    EXPECT_EQ(hresult_text(0x88780078u, ""), "No sound driver is available for use");
    // The system's message with the signed decimal code behind it.
    EXPECT_EQ(hresult_text(0x80070005u, "Access is denied."), "Access is denied. (-2147024891)");
    // Without a system message: the dispatch range counts from 0x80040200, the rest is hexadecimal.
    EXPECT_EQ(hresult_text(0x80040205u, ""), "IDispatch error #5 (-2147220987)");
    EXPECT_EQ(hresult_text(0x80AB0001u, ""), "Unknown error 0x80AB0001 (-2136276991)");
    EXPECT_EQ(hresult_text(0x88890018u, ""), "Unknown error 0x88890018 (-2004287464)");
}

TEST(WasCodes, FailureLines)
{
    EXPECT_EQ(failure_line(-141, 0x88890004u, "AUDCLNT_E_DEVICE_INVALIDATED"),
              "GETBUFFER: AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)");
    EXPECT_EQ(failure_line(-125, 0x80004005u, ""), "DEVICE_INITIALIZE: 0x80004005");
    EXPECT_EQ(failure_line(-110, 0x1u, "x"), "unknown error: x (0x1)");
}

}  // namespace
}  // namespace com::velmora::audio::was
