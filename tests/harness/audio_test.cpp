/*
 * Checks that the machine running the tests can open a shared-mode playback stream through WASAPI.
 * The test goes from the COM enumerator to the default device, its audio client and the mix
 * format, each step using the interface from the one before. No samples are written; the stream is
 * started and stopped at once.
 */
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

namespace {

// Nulls the pointer after Release, so a second call on the same variable does nothing.
template <typename T>
void release(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

TEST(HarnessAudio, DefaultRenderEndpointStartsInSharedMode) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    WAVEFORMATEX* format = nullptr;

    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
    ASSERT_TRUE(SUCCEEDED(hr)) << "no MMDeviceEnumerator: 0x" << std::hex << hr;
    hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    ASSERT_TRUE(SUCCEEDED(hr)) << "no default render endpoint (is the ALSA null PCM configured?): 0x"
                               << std::hex << hr;
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
    ASSERT_TRUE(SUCCEEDED(hr)) << "IAudioClient activation failed: 0x" << std::hex << hr;
    ASSERT_TRUE(SUCCEEDED(client->GetMixFormat(&format)));
    // REFERENCE_TIME counts units of 100 ns, so 1,000,000 of them make 100 ms.
    constexpr REFERENCE_TIME k100ms = 1'000'000;
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, k100ms, 0, format, nullptr);
    // EXPECT instead of ASSERT from here on, so the cleanup below still runs after a failure.
    EXPECT_TRUE(SUCCEEDED(hr)) << "shared-mode Initialize failed: 0x" << std::hex << hr;
    if (SUCCEEDED(hr)) {
        hr = client->Start();
        EXPECT_TRUE(SUCCEEDED(hr)) << "Start failed: 0x" << std::hex << hr;
        client->Stop();
    }
    CoTaskMemFree(format);
    release(client);
    release(device);
    release(enumerator);
    CoUninitialize();
}

} // namespace
