// The UPnP IGD client against a fake router on loopback: SSDP responders on
// 127.0.0.1 and 127.0.0.2 and an HTTP server for the description and SOAP.
#include "launcher/saves/online.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/launcher/saves/online/fake_igd.h"

namespace {

using namespace online_test;

TEST(Igd, SearchesInOrderAndFindsARouterAnsweringTheThird) {
    FakeHttp http([](const std::string&) { return http_answer(200, description(service(kIp1, "/ctl/IPConn"))); });
    FakeSsdp ssdp(3, {{"127.0.0.1", location_answer(http.url("/rootDesc.xml"))}});
    online::Igd igd;
    std::string error;
    ASSERT_TRUE(online::igd_find(&igd, &error, "", "127.0.0.1", ssdp.port())) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(igd.service_type, kIp1);
    EXPECT_EQ(igd.control_url, http.url("/ctl/IPConn"));
    const char* targets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                             "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
                             "urn:schemas-upnp-org:service:WANIPConnection:1"};
    ASSERT_EQ(ssdp.searches().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ssdp.searches()[i], std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                                  "MAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ") +
                                          targets[i] + "\r\n\r\n");
    }
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_TRUE(http.requests()[0].starts_with("GET /rootDesc.xml HTTP/1.1\r\n")) << http.requests()[0];
}

// Answers count only from the host their LOCATION names; among usable ones the
// first wins. (Wine reports every loopback datagram as sent from 127.0.0.1, so
// the spoofed answer comes from there and names another host.)
TEST(Igd, SpoofedAnswersAreRefusedAndTheFirstHonestOneWins) {
    FakeHttp http([](const std::string&) { return http_answer(200, description(service(kIp1, "/c"))); });
    std::string elsewhere = http.url("/spoofed.xml");
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "127.0.0.2");
    FakeSsdp ssdp(1, {{"127.0.0.1", location_answer(elsewhere)},
                      {"127.0.0.1", location_answer(http.url("/first.xml"))},
                      {"127.0.0.1", location_answer(http.url("/second.xml"))}});
    online::Igd igd;
    std::string error;
    ASSERT_TRUE(online::igd_find(&igd, &error, "", "127.0.0.1", ssdp.port())) << error;
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_TRUE(http.requests()[0].starts_with("GET /first.xml ")) << http.requests()[0];
}

TEST(Igd, NoAnswerAndNoServiceLines) {
    FakeSsdp silent(4, {});
    std::string error = "before\n";
    online::Igd igd;
    EXPECT_FALSE(online::igd_find(&igd, &error, "", "127.0.0.1", silent.port()));
    EXPECT_EQ(error, "before\nno UPnP router answered on this network (UPnP may be switched off in the router)\n");
    EXPECT_EQ(igd.control_url, "");

    // A control URL on another host than the description is passed over.
    FakeHttp http([](const std::string&) {
        return http_answer(200, description(service(kIp1, "http://127.0.0.3:5000/ctl")));
    });
    error.clear();
    EXPECT_FALSE(online::igd_find(&igd, &error, http.url("/desc.xml")));
    EXPECT_EQ(error, "the router offers no WANIPConnection/WANPPPConnection service\n");
    EXPECT_EQ(igd.control_url, "");

    FakeHttp missing([](const std::string&) { return http_answer(404, ""); });
    error.clear();
    EXPECT_FALSE(online::igd_find(&igd, &error, missing.url("/desc.xml")));
    EXPECT_EQ(error, "the router's UPnP description could not be read (" + missing.url("/desc.xml") + ")\n");
}

TEST(Igd, SsdpLocationHeader) {
    struct Case {
        std::string answer;
        bool ok;
        std::string location;
    } cases[] = {
        {location_answer("http://192.168.1.1:5000/rootDesc.xml"), true, "http://192.168.1.1:5000/rootDesc.xml"},
        {location_answer("http://10.0.0.1/d.xml", "Location:"), true, "http://10.0.0.1/d.xml"},
        {location_answer("http://10.0.0.1/d.xml", "LOCATION :"), false, ""},
        {location_answer("", "LOCATION:"), false, ""},
        {"HTTP/1.1 200 OK\r\nST: x\r\n\r\n", false, ""},
        {"loc\nlocation:\thttp://1.2.3.4/x \r\n", true, "http://1.2.3.4/x"},
    };
    for (const Case& c : cases) {
        std::string location;
        EXPECT_EQ(online::parse_ssdp_location(c.answer, &location), c.ok) << c.answer;
        if (c.ok) {
            EXPECT_EQ(location, c.location) << c.answer;
        }
    }
}

TEST(Igd, DescriptionParsing) {
    const std::string loc = "http://192.168.1.1:5000/rootDesc.xml";
    struct Case {
        const char* what;
        std::string xml;
        std::string location;
        bool ok;
        std::string type, control;
    } cases[] = {
        {"PPP listed first loses to IP", description(service(kPpp1, "/ppp") + service(kIp1, "/ip")), loc, true,
         kIp1, "http://192.168.1.1:5000/ip"},
        {"IP without controlURL is passed over",
         description(service(kIp1, "") + service("urn:schemas-upnp-org:service:WANIPConnection:2", "/v2")), loc,
         true, "urn:schemas-upnp-org:service:WANIPConnection:2", "http://192.168.1.1:5000/v2"},
        {"PPP alone", description(service(kPpp1, "/ppp")), loc, true, kPpp1, "http://192.168.1.1:5000/ppp"},
        {"relative to the description's folder", description(service(kIp1, "ctl/IPConn")),
         "http://192.168.1.1:5000/igd/desc.xml", true, kIp1, "http://192.168.1.1:5000/igd/ctl/IPConn"},
        {"URLBase overrides the location",
         description(service(kIp1, "ctl"), "<URLBase>http://192.168.1.1:6000/base/</URLBase>"), loc, true, kIp1,
         "http://192.168.1.1:6000/base/ctl"},
        {"an absolute URL kept", description(service(kIp1, "HTTP://192.168.1.1:80/x")), loc, true, kIp1,
         "HTTP://192.168.1.1:80/x"},
        {"element with attributes not matched",
         description("<service id=\"1\"><serviceType>" + kIp1 + "</serviceType><controlURL>/c</controlURL></service>"),
         loc, false, "", ""},
        {"another service type", description(service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3")), loc,
         false, "", ""},
    };
    for (const Case& c : cases) {
        online::Igd igd{"unchanged", "unchanged"};
        EXPECT_EQ(online::parse_igd_description(c.xml, c.location, &igd), c.ok) << c.what;
        EXPECT_EQ(igd.service_type, c.ok ? c.type : "unchanged") << c.what;
        EXPECT_EQ(igd.control_url, c.ok ? c.control : "unchanged") << c.what;
    }
}

std::string body_of(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

TEST(Igd, SoapRequestsByteForByte) {
    FakeHttp http([](const std::string& request) {
        if (request.find("GetExternalIPAddress") != std::string::npos)
            return http_answer(200, "<NewExternalIPAddress> 203.0.113.7 </NewExternalIPAddress>");
        return http_answer(200, "");
    });
    const online::Igd igd{http.url("/ctl"), "urn:schemas-upnp-org:service:WANIPConnection:2"};
    std::string error;
    EXPECT_TRUE(online::igd_add_udp_mapping(igd, 47391, "192.168.1.10", "OrvandTundra", &error));
    EXPECT_TRUE(online::igd_delete_udp_mapping(igd, 3658, &error));
    std::string ip;
    EXPECT_TRUE(online::igd_external_ip(igd, &ip, &error));
    EXPECT_EQ(ip, "203.0.113.7");
    EXPECT_EQ(error, "");

    const auto envelope = [&](const std::string& action, const std::string& args) {
        return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
               action + " xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:2\">" + args + "</u:" + action +
               "></s:Body></s:Envelope>\r\n";
    };
    const std::string bodies[] = {
        envelope("AddPortMapping",
                 "<NewRemoteHost></NewRemoteHost><NewExternalPort>47391</NewExternalPort><NewProtocol>UDP</"
                 "NewProtocol><NewInternalPort>47391</NewInternalPort><NewInternalClient>192.168.1.10</"
                 "NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>OrvandTundra</"
                 "NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"),
        envelope("DeletePortMapping",
                 "<NewRemoteHost></NewRemoteHost><NewExternalPort>3658</NewExternalPort><NewProtocol>UDP</"
                 "NewProtocol>"),
        envelope("GetExternalIPAddress", ""),
    };
    const char* actions[] = {"AddPortMapping", "DeletePortMapping", "GetExternalIPAddress"};
    const std::vector<std::string> requests = http.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(requests[i].starts_with("POST /ctl HTTP/1.1\r\n")) << requests[i];
        EXPECT_NE(requests[i].find("\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos);
        EXPECT_NE(requests[i].find(std::string("\r\nSOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:2#") +
                                   actions[i] + "\"\r\n"),
                  std::string::npos)
            << requests[i];
        EXPECT_EQ(body_of(requests[i]), bodies[i]);
    }
}

TEST(Igd, ErrorLines) {
    FakeHttp http([](const std::string& request) {
        if (request.find("AddPortMapping") != std::string::npos)
            return http_answer(500, "<s:Fault><detail><UPnPError><errorCode>718</errorCode></UPnPError></detail>"
                                    "</s:Fault>");
        if (request.find("GetExternalIPAddress") != std::string::npos)
            return http_answer(200, "<NewExternalIPAddress></NewExternalIPAddress>");
        return http_answer(401, "");
    });
    const online::Igd igd{http.url("/ctl"), kIp1};
    std::string error;
    EXPECT_FALSE(online::igd_add_udp_mapping(igd, 47391, "192.168.1.10", "OrvandTundra", &error));
    EXPECT_EQ(error, "the router refused to open UDP port 47391 (HTTP 500, UPnP error 718)\n");
    error.clear();
    std::string ip = "kept";
    EXPECT_FALSE(online::igd_external_ip(igd, &ip, &error));
    EXPECT_EQ(error, "the router did not report its public address (HTTP 200)\n");
    EXPECT_EQ(ip, "kept");
    error.clear();
    EXPECT_FALSE(online::igd_delete_udp_mapping(igd, 47391, &error));
    EXPECT_EQ(error, "");

    // A router that cannot be reached: the HTTP line, then HTTP 0 without a code.
    SOCKET closed = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in addr = loopback(0);
    bind(closed, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const std::uint16_t port = bound_port(closed);
    closesocket(closed);
    const online::Igd gone{"http://127.0.0.1:" + std::to_string(port) + "/ctl", kIp1};
    error.clear();
    EXPECT_FALSE(online::igd_add_udp_mapping(gone, 3658, "192.168.1.10", "OrvandTundra", &error));
    EXPECT_EQ(error, "could not connect to 127.0.0.1:" + std::to_string(port) +
                         "\nthe router refused to open UDP port 3658 (HTTP 0)\n");
}

} // namespace
