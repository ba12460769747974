// The single-instance hand-over message, as the running instance reads it from a
// later launch: any payload decodes to a hand-over or to nothing, and a hand-over
// encodes back to exactly the bytes it came from (behind the 4-byte length).
// Input: the payload (without the length in front of it).
#include "fuzz_support.hpp"
#include "platform/text.hpp"
#include "single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), data ? size : 0);
    std::optional<platform::gtk::Handover> handover = platform::gtk::decode_handover(payload);
    if (!handover) return 0;
    fuzz::check(!handover->args.empty(), "a hand-over has the program path");
    for (const std::string& arg : handover->args) fuzz::check(platform::is_valid_utf8(arg), "arguments are UTF-8");
    fuzz::check(platform::is_valid_utf8(handover->cwd), "the working directory is UTF-8");

    const std::string message = platform::gtk::encode_handover(*handover);
    fuzz::check(message.size() == payload.size() + 4, "the message is the length and the payload");
    auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(message[i])); };
    const std::uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    fuzz::check(length == payload.size(), "the length in front is the payload's");
    fuzz::check(std::string_view(message).substr(4) == payload, "a hand-over encodes to the bytes it came from");
    fuzz::check(platform::gtk::decode_handover(std::string_view(message).substr(4)) == handover,
                "and decodes to itself again");
    return 0;
}
