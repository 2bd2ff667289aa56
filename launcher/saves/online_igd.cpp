// UPnP IGD client: SSDP discovery, the device description and SOAP 1.1 control
// of the WAN connection service, as far as port mappings and the public
// address need them.
#include "launcher/saves/online.h"

#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace online {
namespace {

constexpr DWORD kSsdpTimeoutMs = 700;
constexpr int kSsdpReceives = 6;
constexpr std::size_t kSsdpAnswerBytes = 2047;

constexpr const char* kSearchTargets[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
};

void append_line(std::string* error, const std::string& line) {
    if (error) *error += line + "\n";
}

std::string host_of(const std::string& url) {
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    return split_url(url, &host, &port, &path) ? host : std::string();
}

// The value between <tag> and </tag> at or after `from` (tag names in any case;
// an element with attributes or a prefix does not match). `lowered` is
// lower(xml), made once by a caller that looks up many tags, so that a long
// description is not lowered again for each. Returns the position after the
// closing mark, or npos with `value` unchanged.
std::size_t find_tag(const std::string& xml, const std::string& lowered, const std::string& tag, std::size_t from,
                     std::string* value) {
    const std::string open = "<" + lower(tag) + ">";
    const std::string close = "</" + lower(tag) + ">";
    const std::size_t start = lowered.find(open, from);
    if (start == std::string::npos) return std::string::npos;
    const std::size_t inner = start + open.size();
    const std::size_t end = lowered.find(close, inner);
    if (end == std::string::npos) return std::string::npos;
    if (value) *value = trim(xml.substr(inner, end - inner));
    return end + close.size();
}

std::size_t find_tag(const std::string& xml, const std::string& tag, std::size_t from, std::string* value) {
    return find_tag(xml, lower(xml), tag, from, value);
}

std::string tag_value(const std::string& xml, const std::string& tag) {
    std::string value;
    find_tag(xml, tag, 0, &value);
    return value;
}

std::string absolute_control_url(const std::string& control, const std::string& base) {
    if (lower(control.substr(0, 7)) == "http://") return control;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    if (!split_url(base, &host, &port, &path)) return control;
    const std::string prefix = "http://" + host + ":" + std::to_string(port);
    if (!control.empty() && control[0] == '/') return prefix + control;
    const std::size_t slash = path.rfind('/');
    return prefix + (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + control;
}

std::string soap_call(const Igd& igd, const std::string& action, const std::string& arguments,
                      int* status, std::string* error) {
    const std::string body =
        "<?xml version=\"1.0\"?>\r\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<s:Body><u:" + action + " xmlns:u=\"" + igd.service_type + "\">" + arguments + "</u:" + action +
        "></s:Body></s:Envelope>\r\n";
    const std::string headers = "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                "SOAPAction: \"" + igd.service_type + "#" + action + "\"\r\n";
    std::string answer;
    if (!http_request(igd.control_url, "POST", headers, body, status, &answer, error)) return {};
    return answer;
}

// Sends the three searches and returns the first usable LOCATION, or "".
std::string ssdp_search(const std::string& ssdp_address, std::uint16_t ssdp_port) {
    if (!net_init()) return {};
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return {};
    const DWORD timeout = kSsdpTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ssdp_port);
    inet_pton(AF_INET, ssdp_address.c_str(), &to.sin_addr);
    for (const char* target : kSearchTargets) {
        const std::string search = std::string("M-SEARCH * HTTP/1.1\r\n"
                                               "HOST: 239.255.255.250:1900\r\n"
                                               "MAN: \"ssdp:discover\"\r\n"
                                               "MX: 2\r\n"
                                               "ST: ") +
                                   target + "\r\n\r\n";
        sendto(s, search.data(), int(search.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::string found;
    for (int attempt = 0; attempt < kSsdpReceives && found.empty(); ++attempt) {
        char answer[kSsdpAnswerBytes + 1];
        sockaddr_in from{};
        int from_len = sizeof from;
        const int n = recvfrom(s, answer, int(kSsdpAnswerBytes), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0) continue;
        answer[n] = 0;
        std::string location;
        if (!parse_ssdp_location(std::string(answer, std::strlen(answer)), &location)) continue;
        char sender[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        // A device describes itself: a LOCATION on another host is a spoofed
        // or misdirected answer.
        if (host_of(location) == sender) found = location;
    }
    closesocket(s);
    return found;
}

} // namespace

bool parse_ssdp_location(const std::string& answer, std::string* location) {
    std::size_t start = 0;
    while (start <= answer.size()) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string::npos) end = answer.size();
        const std::string line = trim(answer.substr(start, end - start));
        if (line.size() >= 9 && lower(line.substr(0, 9)) == "location:") {
            *location = trim(line.substr(9));
            return !location->empty();
        }
        start = end + 1;
    }
    return false;
}

bool parse_igd_description(const std::string& description, const std::string& location, Igd* igd) {
    const std::string lowered = lower(description);
    std::string base;
    find_tag(description, lowered, "URLBase", 0, &base);
    if (base.empty()) base = location;
    const std::string location_host = host_of(location);
    for (const char* prefix : {"urn:schemas-upnp-org:service:wanipconnection:",
                               "urn:schemas-upnp-org:service:wanpppconnection:"}) {
        std::string element;
        for (std::size_t at = find_tag(description, lowered, "service", 0, &element); at != std::string::npos;
             at = find_tag(description, lowered, "service", at, &element)) {
            const std::string type = tag_value(element, "serviceType");
            const std::string control = tag_value(element, "controlURL");
            if (!lower(type).starts_with(prefix) || control.empty()) continue;
            const std::string url = absolute_control_url(control, base);
            if (host_of(url) != location_host) continue;
            igd->service_type = type;
            igd->control_url = url;
            return true;
        }
    }
    return false;
}

bool igd_find(Igd* igd, std::string* error, const std::string& location, const std::string& ssdp_address,
              std::uint16_t ssdp_port) {
    const std::string where = location.empty() ? ssdp_search(ssdp_address, ssdp_port) : location;
    if (where.empty()) {
        append_line(error, "no UPnP router answered on this network (UPnP may be switched off in the router)");
        return false;
    }
    int status = 0;
    std::string description;
    if (!http_request(where, "GET", "", "", &status, &description, error) || status != 200) {
        append_line(error, "the router's UPnP description could not be read (" + where + ")");
        return false;
    }
    if (!parse_igd_description(description, where, igd)) {
        append_line(error, "the router offers no WANIPConnection/WANPPPConnection service");
        return false;
    }
    return true;
}

bool igd_add_udp_mapping(const Igd& igd, std::uint16_t port, const std::string& internal_client,
                         const std::string& description, std::string* error) {
    const std::string p = std::to_string(port);
    int status = 0;
    const std::string answer = soap_call(
        igd, "AddPortMapping",
        "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + p +
            "</NewExternalPort><NewProtocol>UDP</NewProtocol><NewInternalPort>" + p +
            "</NewInternalPort><NewInternalClient>" + internal_client +
            "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>" + description +
            "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>",
        &status, error);
    if (status == 200) return true;
    std::string code;
    find_tag(answer, "errorCode", 0, &code);
    append_line(error, "the router refused to open UDP port " + p + " (HTTP " + std::to_string(status) +
                           (code.empty() ? std::string() : ", UPnP error " + code) + ")");
    return false;
}

bool igd_delete_udp_mapping(const Igd& igd, std::uint16_t port, std::string* error) {
    int status = 0;
    soap_call(igd, "DeletePortMapping",
              "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(port) +
                  "</NewExternalPort><NewProtocol>UDP</NewProtocol>",
              &status, error);
    return status == 200;
}

bool igd_external_ip(const Igd& igd, std::string* ip, std::string* error) {
    int status = 0;
    const std::string answer = soap_call(igd, "GetExternalIPAddress", "", &status, error);
    if (status == 200) {
        std::string value;
        if (find_tag(answer, "NewExternalIPAddress", 0, &value) != std::string::npos && !value.empty()) {
            *ip = value;
            return true;
        }
    }
    append_line(error, "the router did not report its public address (HTTP " + std::to_string(status) + ")");
    return false;
}

} // namespace online
