// The transport endpoint type: kinds, copies, setType, address and endpoint texts.
#include <gtest/gtest.h>

#include <net/if.h>

#include <string>

#include "velmora_common_lib/src/net/vl_endpoint_both.h"

namespace com::velmora {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using Val_Type = VL_Endpoint_Both::Val_Type;

VL_Endpoint_Both udpEndpoint(const std::string& address, uint16_t port) {
    return VL_Endpoint_Both::fromUdpEndpoint(udp::endpoint(make_address(address), port));
}

TEST(VlEndpointBoth, DefaultIsNone) {
    const VL_Endpoint_Both none;
    EXPECT_EQ(none.m_type, Val_Type::VT_NONE);
    EXPECT_EQ(none.toString(), ":0");
    EXPECT_EQ(none.getAddressString(), "");
    EXPECT_EQ(none.getPort(), 0);
    EXPECT_FALSE(none.isV4());
    EXPECT_FALSE(none.isV6());
}

TEST(VlEndpointBoth, TextsOfUdpAndTcpEndpoints) {
    struct Case {
        VL_Endpoint_Both endpoint;
        const char* address;
        const char* text;
        uint16_t port;
        bool v4;
    };
    const Case cases[] = {
        {udpEndpoint("192.168.1.5", 9987), "192.168.1.5", "192.168.1.5:9987", 9987, true},
        {udpEndpoint("2001:db8::1", 9987), "2001:db8::1", "[2001:db8::1]:9987", 9987, false},
        {udpEndpoint("::", 9987), "::", "[::]:9987", 9987, false},
        {udpEndpoint("::ffff:10.0.0.1", 1), "::ffff:10.0.0.1", "[::ffff:10.0.0.1]:1", 1, false},
        {udpEndpoint("0.0.0.0", 65535), "0.0.0.0", "0.0.0.0:65535", 65535, true},
        {VL_Endpoint_Both::fromTcpEndpoint(boost::asio::ip::tcp::endpoint(make_address("127.0.0.1"), 30033)),
         "127.0.0.1", "127.0.0.1:30033", 30033, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.endpoint.getAddressString(), c.address);
        EXPECT_EQ(c.endpoint.toString(), c.text);
        EXPECT_EQ(c.endpoint.getPort(), c.port);
        EXPECT_EQ(c.endpoint.isV4(), c.v4);
        EXPECT_EQ(c.endpoint.isV6(), !c.v4);
    }
    EXPECT_EQ(VL_Endpoint_Both::fromTcpEndpoint(boost::asio::ip::tcp::endpoint()).m_type, Val_Type::VT_TCP);
    EXPECT_EQ(udpEndpoint("::1", 5).sockAddrLength(), 28u);
    EXPECT_EQ(udpEndpoint("127.0.0.1", 5).sockAddrLength(), 16u);
}

TEST(VlEndpointBoth, ScopeIdTexts) {
    const unsigned loopback = if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    const auto linkLocal = udpEndpoint("fe80::1%" + std::to_string(loopback), 9987);
    EXPECT_EQ(linkLocal.getAddressString(), "fe80::1%lo");
    EXPECT_EQ(linkLocal.toString(), "[fe80::1%lo]:9987");
    EXPECT_EQ(udpEndpoint("ff02::1%" + std::to_string(loopback), 1).getAddressString(), "ff02::1%lo");
    // no interface with that index: the decimal scope id
    EXPECT_EQ(udpEndpoint("fe80::2%999999", 1).getAddressString(), "fe80::2%999999");
    // a scope id on an address that is not link-local is written as a number
    EXPECT_EQ(udpEndpoint("2001:db8::5%" + std::to_string(loopback), 1).getAddressString(),
              "2001:db8::5%" + std::to_string(loopback));
}

TEST(VlEndpointBoth, SetTypeAndCopies) {
    VL_Endpoint_Both endpoint;
    endpoint.setType(Val_Type::VT_UDP);
    EXPECT_EQ(endpoint.toString(), "0.0.0.0:0");
    EXPECT_TRUE(endpoint.isV4());

    VL_Endpoint_Both server = udpEndpoint("2001:db8::7", 4000);
    server.setType(Val_Type::VT_UDP);  // the current kind: unchanged
    EXPECT_EQ(server.toString(), "[2001:db8::7]:4000");
    server.setType(Val_Type::VT_TCP);  // another kind: reset to 0.0.0.0:0
    EXPECT_EQ(server.toString(), "0.0.0.0:0");
    server.setType(Val_Type::VT_NONE);
    EXPECT_EQ(server.toString(), ":0");

    const VL_Endpoint_Both original = udpEndpoint("10.1.2.3", 77);
    VL_Endpoint_Both copy(original);
    EXPECT_EQ(copy.toString(), "10.1.2.3:77");
    EXPECT_TRUE(copy == original);
    const VL_Endpoint_Both& alias = copy;
    copy = alias;  // assignment to itself
    EXPECT_EQ(copy.toString(), "10.1.2.3:77");

    // copying a VT_NONE endpoint copies only the kind: the target keeps its old address bytes
    VL_Endpoint_Both target = udpEndpoint("10.9.9.9", 5);
    target = VL_Endpoint_Both();
    EXPECT_EQ(target.toString(), ":0");
    target.m_type = Val_Type::VT_UDP;
    EXPECT_EQ(target.toString(), "10.9.9.9:5");

    EXPECT_FALSE(udpEndpoint("10.1.2.3", 78) == original);
    EXPECT_FALSE(VL_Endpoint_Both::fromTcpEndpoint(boost::asio::ip::tcp::endpoint(make_address("10.1.2.3"), 77)) ==
                 original);
}

}  // namespace
}  // namespace com::velmora
