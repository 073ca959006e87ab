#include <util/strencodings.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    constexpr uint16_t PRESET{4321};

    uint16_t port{PRESET};
    std::string host;
    const bool valid{SplitHostAndPort(text, port, host)};

    // The host is a piece of the text: all of it or the part before the port, less one pair of brackets.
    assert(text.find(host) != std::string_view::npos);
    if (port != PRESET) {
        // A port was taken from the text: it ends with ':' and that number.
        const std::size_t colon{text.rfind(':')};
        assert(colon != std::string_view::npos);
        uint16_t parsed{0};
        assert(ParseUInt16Strict(text.substr(colon + 1), &parsed) && parsed == port);
        assert(valid == (port != 0));
    }
    if (!valid && port == PRESET) {
        // A rejected port leaves the whole text as host, less one pair of brackets.
        assert(host.size() + 2 >= text.size());
    }
    return 0;
}
