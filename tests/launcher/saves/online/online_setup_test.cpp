// One online set-up pass against the fake router, row by row.
#include "launcher/saves/online_setup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/launcher/saves/online/fake_igd.h"

namespace {

using namespace online_test;
using tundra::launcher::OnlineSetupEnv;
using tundra::launcher::run_online_setup;

// A router whose description offers `services` and whose SOAP answers follow
// the rows: which ports it maps and which public address it reports.
struct Router {
    // A row overrides single fields by designated initializer and the others keep these values, so
    // a plain Router{} is the one that must end in the "Ready" message.
    std::string services = service(kIp1, "/ctl");
    // Affects only the request that maps external port 3658. The mapping of 47391 still succeeds,
    // so the set-up ends half done rather than failed.
    bool refuse_game = false;
    // Status of the GetExternalIPAddress answer alone. The body still carries `public_address`, so
    // a status of 500 also checks that the set-up does not take an address out of a failed answer.
    int ip_status = 200;
    std::string public_address = "203.0.113.7";
};

// What one set-up left behind: the HTTP requests the fake router saw and the result, both still
// usable after the fake servers are gone.
struct Pass {
    std::vector<std::string> requests;
    std::unique_ptr<tundra::launcher::OnlineSetupResult> result;
};

// Runs one set-up against fake servers that live only for this call. The answer function holds
// `router` by reference, so the caller's object must outlive the call; a temporary such as
// Router{} does. Its tests run from the most specific to the general: the description, the address
// query, the refused port, then an empty 200 that accepts whatever is left.
Pass run_against(const Router& router, bool upnp, const std::string& local = "192.168.1.10") {
    FakeHttp http([&](const std::string& request) {
        if (request.starts_with("GET ")) return http_answer(200, description(router.services));
        if (request.find("GetExternalIPAddress") != std::string::npos)
            return http_answer(router.ip_status,
                               "<NewExternalIPAddress>" + router.public_address + "</NewExternalIPAddress>");
        // The tag before the number and the "<" after it make the match cover the whole value, so
        // the request for 47391 passes by and gets the 200 below.
        if (router.refuse_game && request.find("<NewExternalPort>3658<") != std::string::npos)
            return http_answer(500, "<errorCode>718</errorCode>");
        return http_answer(200, "");
    });
    OnlineSetupEnv env;
    env.local_ipv4 = [local] { return local; };
    env.ssdp_address = "127.0.0.1";
    env.ssdp_port = 9; // with UPnP off nothing is searched for
    Pass pass;
    if (upnp) {
        // The HTTP server has to be up first, because the search answer carries its URL, and the
        // search port has to be in `env` before the set-up starts. The search server lives only in
        // this block, so the run is inside it as well.
        FakeSsdp ssdp(1, {{"127.0.0.1", location_answer(http.url("/desc.xml"))}});
        env.ssdp_port = ssdp.port();
        pass.result = run_online_setup(upnp, env);
    } else {
        pass.result = run_online_setup(upnp, env);
    }
    // Read after the set-up has returned, so that the list holds its whole exchange.
    pass.requests = http.requests();
    return pass;
}

// An empty local address gives the same message with UPnP on and off, so the missing network is
// reported ahead of the UPnP setting.
TEST(OnlineSetup, NoNetworkAndUpnpOff) {
    OnlineSetupEnv env;
    env.local_ipv4 = [] { return std::string(); };
    env.ssdp_port = 9; // nothing may be sent anyway
    for (bool upnp : {true, false}) {
        const auto r = run_online_setup(upnp, env);
        EXPECT_EQ(r->message, "This PC has no network connection.");
        EXPECT_EQ(r->room_code, "");
        EXPECT_FALSE(r->mapped);
    }
    // The real address source finds no route in the test namespace.
    EXPECT_EQ(run_online_setup(true)->message, "This PC has no network connection.");

    // With an address but UPnP off, the user is told what to forward by hand. The router is not
    // contacted, so no public address is known and there is no room code to give.
    const Pass off = run_against(Router{}, false);
    EXPECT_EQ(off.result->message, "UPnP is off. Forward UDP ports 47391 and 3658 to 192.168.1.10 on your router, "
                                   "and give the other player your public address.");
    EXPECT_TRUE(off.requests.empty());
    EXPECT_EQ(off.result->room_code, "");
}

TEST(OnlineSetup, Rows) {
    struct Row {
        const char* what;
        Router router;
        std::string message;
        bool code;
        bool mapped;
    };
    const std::string unusable_tail = "the router's public address is not usable: ";
    Row rows[] = {
        {"ready", Router{}, "Ready: UDP ports 47391 and 3658 are open for this PC (192.168.1.10). Send your room code "
                            "to the other player.", true, true},
        {"carrier-grade NAT", Router{.public_address = "100.64.12.34"},
         "Ports opened, but your router is itself behind another network (100.64.12.34): players on the internet "
         "may not reach you. Players on your network can.", true, true},
        {"second router", Router{.public_address = "192.168.0.2"},
         "Ports opened, but your router is itself behind another network (192.168.0.2): players on the internet "
         "may not reach you. Players on your network can.", true, true},
        {"game port refused", Router{.refuse_game = true},
         "Only part of the ports could be opened: the router refused to open UDP port 3658 (HTTP 500, UPnP error "
         "718)\n", true, true},
        {"no public address", Router{.ip_status = 500},
         "Ports opened, but the router did not tell its public address. the router did not report its public "
         "address (HTTP 500)\n", false, true},
        {"public address 0.0.0.0", Router{.public_address = "0.0.0.0"},
         "Ports opened, but the router did not tell its public address. " + unusable_tail + "0.0.0.0\n", false, true},
        {"public address not dotted", Router{.public_address = "not-an-ip"},
         "Ports opened, but the router did not tell its public address. " + unusable_tail + "not-an-ip\n", false,
         true},
        {"no service", Router{.services = service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3")},
         "Could not open the ports automatically: the router offers no WANIPConnection/WANPPPConnection service\n"
         "Forward UDP ports 47391 and 3658 to 192.168.1.10 by hand, or turn on UPnP in the router.", false, false},
    };
    for (const Row& row : rows) {
        const Pass pass = run_against(row.router, true);
        EXPECT_EQ(pass.result->message, row.message) << row.what;
        EXPECT_EQ(pass.result->mapped, row.mapped) << row.what;
        EXPECT_EQ(!pass.result->room_code.empty(), row.code) << row.what;
        if (row.code) {
            std::uint32_t ip = 0;
            std::uint16_t port = 0;
            ASSERT_TRUE(online::decode_peer(pass.result->room_code, &ip, &port)) << row.what;
            EXPECT_EQ(online::ipv4_text(ip), row.router.public_address) << row.what;
            EXPECT_EQ(port, 47391) << row.what;
        }
        EXPECT_EQ(pass.result->message.find("Ready"), row.message.find("Ready")) << row.what;
    }
}

// Fixes the order of the exchange: description, mapping of 47391, mapping of 3658, address query.
// The refusal of 3658 is switched on to show that it neither stops the address query nor causes a
// further request.
TEST(OnlineSetup, MapsBothPortsThenAsksTheAddress) {
    const Pass pass = run_against(Router{.refuse_game = true}, true, "10.1.2.3");
    // An ASSERT, because the lines below index up to requests[3].
    ASSERT_EQ(pass.requests.size(), 4u);
    EXPECT_TRUE(pass.requests[0].starts_with("GET /desc.xml "));
    EXPECT_NE(pass.requests[1].find("<NewExternalPort>47391</NewExternalPort>"), std::string::npos);
    EXPECT_NE(pass.requests[1].find("<NewInternalClient>10.1.2.3</NewInternalClient>"), std::string::npos);
    EXPECT_NE(pass.requests[1].find("<NewPortMappingDescription>OrvandTundra rooms<"), std::string::npos);
    EXPECT_NE(pass.requests[2].find("<NewExternalPort>3658</NewExternalPort>"), std::string::npos);
    EXPECT_NE(pass.requests[2].find("<NewPortMappingDescription>OrvandTundra game<"), std::string::npos);
    EXPECT_NE(pass.requests[3].find("GetExternalIPAddress"), std::string::npos);
    EXPECT_EQ(pass.result->igd.service_type, kIp1);
}

TEST(OnlineSetup, PrivateAndSharedRanges) {
    struct Case {
        const char* address;
        bool behind;
    } cases[] = {{"10.0.0.1", true},     {"172.16.0.1", true},   {"172.31.255.255", true}, {"172.32.0.1", false},
                 {"192.168.255.1", true}, {"192.169.0.1", false}, {"100.64.0.0", true},     {"100.127.255.255", true},
                 {"100.128.0.1", false},  {"203.0.113.7", false}};
    for (const Case& c : cases) {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        // decode_peer serves only to turn the dotted text into a number here; the port it fills in
        // is not looked at.
        ASSERT_TRUE(online::decode_peer(c.address, &ip, &port));
        EXPECT_EQ(tundra::launcher::behind_another_network(ip), c.behind) << c.address;
    }
}

} // namespace
