// libFuzzer target for the bridge's C entry; built and run by
// tests/openpgp/bridge/run-fuzz. Every input must come back as one
// well-formed response, whatever the JSON or the base64 inside it holds.

#include "openpgp/bridge/VarekOpenPGPBridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    char* response = VarekOpenPGPExecute(request.c_str());
    if (response == nullptr || response[0] != '{' || std::strstr(response, "\"ok\":") == nullptr) std::abort();
    VarekOpenPGPFree(response);
    return 0;
}
