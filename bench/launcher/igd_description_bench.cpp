// The router's description is outside input of up to 1 MiB: finding the WAN
// service in one with many other services, the wanted one last.
#include <benchmark/benchmark.h>

#include <string>

#include "launcher/saves/online.h"

namespace {

std::string description(int services) {
    std::string text = "<?xml version=\"1.0\"?><root><URLBase>http://192.168.1.1:5000/</URLBase><device><serviceList>";
    for (int i = 0; i < services; ++i)
        text += "<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
                "<controlURL>/ctl/L3F" + std::to_string(i) + "</controlURL></service>";
    text += "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
            "<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></root>";
    return text;
}

void BM_ParseIgdDescription(benchmark::State& state) {
    const std::string text = description(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        online::Igd igd;
        benchmark::DoNotOptimize(online::parse_igd_description(text, "http://192.168.1.1:5000/desc.xml", &igd));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseIgdDescription)->Arg(100)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

} // namespace
